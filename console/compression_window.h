// The Compression window encrypt: a settings window inside the main window for the engine's zip
// treatment of attachments (packing outgoing mail, unpacking incoming zips, the thresholds, the
// level and the three lists). Its values, checks and writes are compression_window_form.h; this
// is the widgets and their handlers.
#pragma once

#include <string_view>

#include "console/compression_window_form.h"
#include "console/modified_window.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace console {

class CompressionWindow : public ModifiedWindow {
    Q_OBJECT
public:
    CompressionWindow(ConsoleFrame& frame, QWidget* parent = nullptr);

    // The values the controls show, and the controls set from values.
    CompressionForm form() const;
    void show_form(const CompressionForm& form);

    // The window's operations and handlers.
    void readdetails();
    bool savedetails() override;
    void Chkcoutboundatt_Click();
    void Chkuncexternal_Click();
    void CmdSave_Click();
    void CmdRefresh_Click();
    void CmdExit_Click();

    // The controls, by their names.
    QGroupBox* configure_frame;
    QGroupBox* packing_frame;
    QCheckBox* Chkcoutboundatt;
    QCheckBox* Chkcszips;
    QGroupBox* unpacking_frame;
    QCheckBox* Chkuncexternal;
    QCheckBox* Chkunclocal;
    QGroupBox* options_frame;
    QLabel* level_caption;
    QComboBox* Cbocompressionlevel;
    QLabel* size_above_caption;
    QLineEdit* Txtcompresssize;
    QLabel* ratio_caption;
    QLineEdit* Txtcompresspercent;
    QGroupBox* compress_domains_frame;
    QLabel* compress_domain_caption;
    QLineEdit* txtDomainname;
    QListWidget* domainnamelist;
    QPushButton* cmdAdddtoclist;
    QPushButton* cmdDeldfromclist;
    QPushButton* cmddelalldfromclist;
    QGroupBox* exclude_domains_frame;
    QLabel* exclude_domain_caption;
    QLineEdit* txtexcludedomain;
    QListWidget* excludedomainlist;
    QPushButton* cmdadddtoxlist;
    QPushButton* Cmddeldfromxlist;
    QPushButton* Cmdcleardxlist;
    QGroupBox* exclude_types_frame;
    QLabel* exclude_types_caption;
    QLineEdit* Txtexclude;
    QListWidget* zipexcludelist;
    QPushButton* Cmdziptoexcludelist;
    QPushButton* Cmddelziptoexcludelist;
    QPushButton* cmdclearexcludelist;
    QPushButton* CmdSave;
    QPushButton* CmdRefresh;
    QPushButton* CmdExit;

private:
    // One of the three list editors, as its row of the window's table says.
    struct ListEditor {
        QLineEdit* entry;
        QListWidget* list;
        QPushButton* add;
        QPushButton* remove;
        QPushButton* clear;
        ListKind kind;
        std::string_view duplicate;
        std::string_view not_selected;
        std::string_view field;  // as a refused character's message names it
    };

    void build();
    void build_list_editors();
    // The groups of Frame1 in two columns (the switches across the top, the options and the
    // attachment types on the left, the two domain lists on the right), or all in one column.
    void arrange_groups(int columns);
    // Two columns where the window's body is wide enough to show them whole, else one, so that
    // a narrow screen scrolls the window only downwards.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void connect_handlers();
    void connect_editor(const ListEditor& editor);
    void add_to(const ListEditor& editor);
    void delete_from(const ListEditor& editor);
    void remove_all(const ListEditor& editor);

    ListEditor domains_{};
    ListEditor excluded_domains_{};
    ListEditor excluded_types_{};
    int group_columns_ = 0;
    int two_columns_width_ = 0;  // the body's width that two columns need
    QWidget* body_view_ = nullptr;
};

}  // namespace console
