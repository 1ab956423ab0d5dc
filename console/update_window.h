// The update and proxy window proxy "Anti-Virus Update ": a modal dialog over the General
// Administration window that sets how the downloader fetches updates (FTP or HTTP, the site,
// the proxies and the FTP proxy's logon type). It keeps no modified flag of its own; Exit,
// Escape and the close box ask Yes / No / Cancel while its values differ from those it opened
// with or last saved. Its values, checks and writes are update_window_form.h; this is the
// widgets, the enabling rules, the site lists and the save.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>
#include <vector>

#include "console/update_sites.h"
#include "console/update_window_form.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace platform::qt {
class MessageBoxes;
}

namespace console {

class Editini;

class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    UpdateWindow(Editini& ini, platform::qt::MessageBoxes& boxes, QWidget* parent = nullptr);

    UpdateForm form() const;
    void show_form(const UpdateForm& form);
    const UpdateState& state() const { return state_; }
    const std::vector<std::string>& ftp_entries() const { return ftp_entries_; }
    UpdatePage page() const;

    // The window's operations and handlers.
    void filldetails();
    void highlightgeneral();
    void highlightFTP();
    void highlightHTTP();
    // Reads one site list into its entries; true when they are to be listed.
    bool readsites(SiteProtocol protocol);
    void fillftpsites();
    void fillhttpsites();
    // Selects the page's tab and applies its effects: the page shown, its enabling rule run.
    void select_page(UpdatePage page);
    void CmdSave_Click();
    // Exit, Escape and the close box.
    void reject() override;
    void FtpServerList_Click();
    void HTTPServerList_Click();

    QTabBar* SelectionTab;
    QFrame* FrmGeneral;
    QFrame* FrmFTP;
    QFrame* FrmHTTP;
    QGroupBox* mode_frame;
    QRadioButton* OptFTP;
    QRadioButton* OptHTTP;
    QCheckBox* Chkproxyenabled;
    QGroupBox* http_proxy_frame;
    QLabel* http_proxy_ip_caption;
    QLineEdit* Txthttphost;
    QLabel* http_proxy_port_caption;
    QLineEdit* Txthttpport;
    QLabel* http_proxy_user_caption;
    QLineEdit* TxtHTTPUser;
    QLabel* http_proxy_password_caption;
    QLineEdit* TxtHTTPPassword;
    QGroupBox* ftp_site_frame;
    QLabel* ftp_site_caption;
    QComboBox* FtpServerList;
    QLabel* ftp_directory_caption;
    QLineEdit* txtdirectory;
    QGroupBox* logon_frame;
    QRadioButton* Optuser;
    QRadioButton* Optopen;
    QRadioButton* OptPasv;
    QRadioButton* Optsocks;
    QComboBox* Cbosocksver;
    QLabel* ftp_proxy_ip_caption;
    QLineEdit* Txtproxyip;
    QLabel* ftp_proxy_port_caption;
    QLineEdit* txtproxyport;
    QLabel* ftp_proxy_user_caption;
    QLineEdit* Txtproxyusername;
    QLabel* ftp_proxy_password_caption;
    QLineEdit* Txtproxypassword;
    QGroupBox* http_site_frame;
    QLabel* http_site_caption;
    QComboBox* HTTPServerList;
    QPushButton* CmdSave;
    QPushButton* CmdExit;

private:
    void build();
    void build_general_page();
    void build_ftp_page();
    void build_http_page();
    void connect_handlers();
    void show_page(UpdatePage page);
    void show_failure(const UpdateCheckFailure& failure);
    // savedetails: false when the save stopped with the window open.
    bool savedetails(const UpdateForm& form);
    // Every check, then savedetails; false after the box that says why.
    bool try_save();

    Editini& ini_;
    platform::qt::MessageBoxes& boxes_;
    UpdateState state_;
    std::vector<std::string> ftp_entries_;
    std::vector<std::string> http_entries_;
    UpdateForm saved_;  // the values as opened or last saved
};

}  // namespace console
