// The General Administration window admin: a settings window inside the main window for the
// general scanning settings, the warning recipients, the attachment names deleted on sight and
// the update options; from it the downloader starts ("Update Now") and the update and proxy
// window opens ("FTP Config"). Its values, checks and writes are general_admin_form.h; this is
// the widgets and their handlers.
#pragma once

#include <QWidget>
#include <string_view>

#include "console/general_admin_form.h"
#include "console/settings_window.h"
#include "console/stored_text.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace console {

class GeneralAdministration : public QWidget, public SettingsWindow {
    Q_OBJECT
public:
    GeneralAdministration(ConsoleFrame& frame, QWidget* parent = nullptr);

    // SettingsWindow.
    bool modified() const override { return ismodified_; }
    bool save() override;
    void discard() override { set_modified(false); }

    // The controls' values, and the controls set from values.
    GeneralForm form() const;
    void show_form(const GeneralForm& form);

    // The handlers of the window.
    void filldetails();
    void cmdsavemail_Click();
    void refresh_click();
    void Cmdexit_Click();
    void cmdproxysettings_Click();
    void CmdUpdatenow_Click();
    void quarantine_picker_click();
    void report_picker_click();
    void Chkforeground_Click();
    void Cbointerval_LostFocus();
    void Combo1_LostFocus();

    // The controls, by their names.
    QPushButton* Cmdexit;
    QPushButton* refresh_button;
    QPushButton* cmdsavemail;
    QLabel* last_update_label;
    QGroupBox* scanner_frame;
    QGroupBox* delete_types_frame;
    QLabel* delete_types_caption;
    QLineEdit* txtatttypes;
    QListWidget* lstatttypes;
    QPushButton* Addexcludeid;
    QPushButton* Delexcludeid;
    QPushButton* delallexcludeid;
    QGroupBox* action_frame;
    QWidget* Frmaction;
    QRadioButton* Optdisinf;
    QRadioButton* Optdel;
    QLabel* quarantine_caption;
    QLineEdit* Txtqpath;
    QPushButton* quarantine_picker;
    QWidget* switches_panel;
    QCheckBox* Chkquarantinefile;
    QCheckBox* Chkforeground;
    QCheckBox* Chkstripmacro;
    QLabel* input_path_caption;
    QLineEdit* Txtindir;
    QLabel* report_path_caption;
    QLineEdit* Txtreppath;
    QPushButton* report_picker;
    QLabel* max_size_caption;
    QComboBox* Combo1;
    QGroupBox* notification_frame;
    QGroupBox* virus_notification_frame;
    QCheckBox* Chkadmin;
    QCheckBox* Chksender;
    QCheckBox* Chkrecipient;
    QLabel* admin_caption;
    QLineEdit* Txtadminid;
    QListWidget* adminlist;
    QPushButton* Cmdaddid;
    QPushButton* Cmddelid;
    QPushButton* Cmdremoveall;
    QGroupBox* update_frame;
    QCheckBox* Chkupdatenotification;
    QCheckBox* Chkautodownload;
    QLabel* interval_caption;
    QComboBox* Cbointerval;
    QLabel* minutes_caption;
    QPushButton* CmdUpdatenow;
    QPushButton* cmdproxysettings;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One of the two list editors: its entry box, its list and its warnings.
    struct ListEditor {
        QLineEdit* entry;
        QListWidget* list;
        std::string_view duplicate;
        std::string_view not_selected;
        std::string_view field;  // as a refused character's message names it
    };

    void build();
    void connect_handlers();
    // The texts a save writes, each with its field.
    std::vector<StoredText> stored_texts() const;
    void add_to(const ListEditor& editor);
    void delete_from(const ListEditor& editor);
    void remove_all(const ListEditor& editor);
    // Refresh: the save question, then the reload; false when a save the administrator asked for
    // failed its checks, so that the edits stay.
    bool refresh_flow();
    // Before FTP Config: while modified, save (Yes), drop the edits (No) or stay (Cancel); true
    // when the update window may open.
    bool settle_before_proxy();
    // Picks a directory into `box` through the path picker `picker`.
    void pick_path_into(std::string_view picker, QLineEdit* box);
    void close_window();
    void set_modified(bool modified);
    void warn(std::string_view text);

    ConsoleFrame& frame_;
    ListEditor attachment_editor_{};
    ListEditor address_editor_{};
    bool ismodified_ = false;
};

}  // namespace console
