/*
 * Builds the update window's three tab pages and their buttons, fills them from the console
 * settings and the two site lists, and saves them after checks. The constructor runs build,
 * connect_handlers, select_page and filldetails in that order, then takes saved_ from form(), so a
 * window just opened compares equal to saved_. form() and show_form() move values between the
 * widgets and an UpdateForm. Loading, checking and writing go through load_update, check_update
 * and save_update, with state_ passed along. The highlight methods decide which controls are
 * enabled from the mode radios and the proxy box.
 */
#include "console/update_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "console/editini.h"
#include "console/stored_text.h"
#include "console/form_widgets.h"
#include "console/texts.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/text.h"

namespace console {

namespace {

using namespace update_texts;
using platform::qt::Button;
using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Client area of the window, pixels.
constexpr int kClientWidth = 440;
constexpr int kClientHeight = 330;

// Password boxes show '*' for every character typed.
const QString kPasswordStyle = QStringLiteral("lineedit-password-character: 42");

// Makes a named line edit that hides what is typed; the style sheet sets the mask character.
QLineEdit* password_box(const char* name, const char* tip) {
    auto* box = named(new QLineEdit, name, tip);
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(kPasswordStyle);
    return box;
}

// A page is a named frame with no border drawn, so only its contents show.
QFrame* page_frame(const char* name) {
    auto* frame = named(new QFrame, name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// Sets one enabled state on every widget given; a disabled group box also disables the widgets
// inside it, as Qt does for children.
void enable(std::initializer_list<QWidget*> widgets, bool on) {
    for (QWidget* w : widgets) w->setEnabled(on);
}

}  // namespace

UpdateWindow::UpdateWindow(Editini& ini, platform::qt::MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), ini_(ini), boxes_(boxes) {
    setObjectName(QStringLiteral("proxy"));
    setWindowTitle(to_qstring(kCaption));
    setModal(true);
    build();
    connect_handlers();
    // Shows only the General page before the values are loaded; the other two frames start hidden.
    select_page(UpdatePage::General);
    filldetails();
    // Taken after filldetails, so the loaded values, including the restored site texts, are the
    // baseline reject() compares against.
    saved_ = form();
}

void UpdateWindow::build() {
    // The tab order must follow UpdatePage, because page() and the tab handler cast the tab index
    // straight to that enum.
    SelectionTab = named(new QTabBar, "SelectionTab");
    SelectionTab->addTab(QStringLiteral("General Configuration"));
    SelectionTab->addTab(QStringLiteral("FTP Downloads"));
    SelectionTab->addTab(QStringLiteral("HTTP Downloads"));
    build_general_page();
    build_ftp_page();
    build_http_page();
    CmdSave = named(new QPushButton(QStringLiteral("&Save")), "CmdSave");
    CmdExit = named(new QPushButton(QStringLiteral("&Exit")), "CmdExit");
    // Neither button answers Enter by itself.
    for (QPushButton* b : {CmdSave, CmdExit}) b->setAutoDefault(false);

    // The three pages lie on the same place; the tab shows one of them.
    auto* pages = new QGridLayout;
    for (QFrame* page : {FrmGeneral, FrmFTP, FrmHTTP}) pages->addWidget(page, 0, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CmdSave);
    buttons->addWidget(CmdExit);
    auto* window = new QVBoxLayout(this);
    window->addWidget(SelectionTab);
    window->addLayout(pages, 1);
    window->addLayout(buttons);
    resize(kClientWidth, kClientHeight);
}

void UpdateWindow::build_general_page() {
    FrmGeneral = page_frame("FrmGeneral");
    mode_frame = named(new QGroupBox(QStringLiteral("Select Mode")), "Frame6");
    OptFTP = named(new QRadioButton(QStringLiteral("FTP")), "OptFTP");
    OptHTTP = named(new QRadioButton(QStringLiteral("HTTP")), "OptHTTP");
    auto* modes = new QHBoxLayout(mode_frame);
    modes->addWidget(OptFTP);
    modes->addWidget(OptHTTP);
    Chkproxyenabled =
        named(new QCheckBox(QStringLiteral("Enable Download via Proxy")), "Chkproxyenabled",
              "Enable/Disable antivirus downloads via proxy server");
    // The HTTP proxy fields sit in this group; highlightgeneral enables their captions and boxes
    // by the proxy box alone.
    http_proxy_frame = named(new QGroupBox(QStringLiteral("Proxy Settings")), "Frame7");
    http_proxy_ip_caption = named(new QLabel(QStringLiteral("HTTP Proxy Server IP :")), "Label1");
    Txthttphost = named(new QLineEdit, "Txthttphost",
                        "IP address on which your proxy server listens for http requests");
    http_proxy_port_caption = named(new QLabel(QStringLiteral("Port :")), "Label2");
    Txthttpport = named(new QLineEdit, "Txthttpport",
                        "Port on which your proxy server listens for http requests");
    http_proxy_user_caption = named(new QLabel(QStringLiteral("Login Name :")), "Label3");
    TxtHTTPUser = named(new QLineEdit, "TxtHTTPUser", "Http proxy user name");
    http_proxy_password_caption = named(new QLabel(QStringLiteral("Password :")), "Label4");
    TxtHTTPPassword = password_box("TxtHTTPPassword", "Http proxy password");
    auto* proxy = new QGridLayout(http_proxy_frame);
    proxy->addWidget(http_proxy_ip_caption, 0, 0);
    proxy->addWidget(Txthttphost, 0, 1);
    proxy->addWidget(http_proxy_port_caption, 0, 2);
    proxy->addWidget(Txthttpport, 0, 3);
    proxy->addWidget(http_proxy_user_caption, 1, 0);
    proxy->addWidget(TxtHTTPUser, 1, 1);
    proxy->addWidget(http_proxy_password_caption, 1, 2);
    proxy->addWidget(TxtHTTPPassword, 1, 3);
    auto* page = new QVBoxLayout(FrmGeneral);
    page->addWidget(mode_frame);
    page->addWidget(Chkproxyenabled);
    page->addWidget(http_proxy_frame);
    page->addStretch(1);
}

void UpdateWindow::build_ftp_page() {
    FrmFTP = page_frame("FrmFTP");
    ftp_site_frame = named(new QGroupBox(QStringLiteral("Select download site")), "Frame3");
    ftp_site_caption = named(new QLabel(QStringLiteral("FTP Download Site :")), "Label7");
    FtpServerList = editable_combo(
        "FtpServerList", "Select an AntiVirus download site from list of available sites");
    ftp_directory_caption = named(new QLabel(QStringLiteral("Download Directory :")), "Label11");
    txtdirectory = named(new QLineEdit, "txtdirectory");
    // The directory is never typed: it comes from the settings or from the entry of the site
    // picked in FtpServerList.
    txtdirectory->setReadOnly(true);
    auto* site = new QGridLayout(ftp_site_frame);
    site->addWidget(ftp_site_caption, 0, 0);
    site->addWidget(FtpServerList, 0, 1);
    site->addWidget(ftp_directory_caption, 1, 0);
    site->addWidget(txtdirectory, 1, 1);

    logon_frame = named(new QGroupBox(QStringLiteral("Logon type")), "Frame2");
    Optuser = named(new QRadioButton(QStringLiteral("User@siteaddress ")), "Optuser",
                    "Logon type for Wingate,Winproxy etc.");
    Optopen = named(new QRadioButton(QStringLiteral("Open siteaddress")), "Optopen",
                    "Logon type for Cproxy server etc");
    OptPasv = named(new QRadioButton(QStringLiteral("PASV FTP Mode")), "OptPasv",
                    "Logon type for firewalls and PASV mode proxies");
    Optsocks = named(new QRadioButton(QStringLiteral("Socks ver:")), "Optsocks",
                     "Logon type for socks servers(protocol versions 4,4.A and 5 supported)");
    // User is the logon shown until show_form sets the loaded one, and form() also falls back to
    // it when no logon radio is checked.
    Optuser->setChecked(true);
    // The socks list holds the versions of socks_items; being editable, it can also carry a typed
    // text, which check_update tests with is_socks_version.
    Cbosocksver = editable_combo("Cbosocksver", "Select socks protocol version");
    for (const std::string& item : socks_items()) Cbosocksver->addItem(to_qstring(item));
    auto* logon = new QGridLayout(logon_frame);
    logon->addWidget(Optuser, 0, 0);
    logon->addWidget(Optopen, 0, 1);
    logon->addWidget(OptPasv, 1, 0);
    logon->addWidget(Optsocks, 1, 1);
    logon->addWidget(Cbosocksver, 1, 2);

    ftp_proxy_ip_caption = named(new QLabel(QStringLiteral("FTP Proxy Server IP :")), "Label5");
    Txtproxyip = named(new QLineEdit, "Txtproxyip",
                       "IP address on which your proxy server listens for ftp requests");
    ftp_proxy_port_caption = named(new QLabel(QStringLiteral("Port :")), "Label8");
    txtproxyport = named(new QLineEdit, "txtproxyport",
                         "Port on which your proxy server listens for ftp requests");
    ftp_proxy_user_caption = named(new QLabel(QStringLiteral("Login Name :")), "Label6");
    Txtproxyusername = named(new QLineEdit, "Txtproxyusername", "ftp proxy username");
    ftp_proxy_password_caption = named(new QLabel(QStringLiteral("Password :")), "Label9");
    Txtproxypassword = password_box("Txtproxypassword", "ftp proxy password");
    // The FTP proxy fields have no group box of their own, so highlightFTP enables each of them by
    // name.
    auto* proxy = new QGridLayout;
    proxy->addWidget(ftp_proxy_ip_caption, 0, 0);
    proxy->addWidget(Txtproxyip, 0, 1);
    proxy->addWidget(ftp_proxy_port_caption, 0, 2);
    proxy->addWidget(txtproxyport, 0, 3);
    proxy->addWidget(ftp_proxy_user_caption, 1, 0);
    proxy->addWidget(Txtproxyusername, 1, 1);
    proxy->addWidget(ftp_proxy_password_caption, 1, 2);
    proxy->addWidget(Txtproxypassword, 1, 3);
    auto* page = new QVBoxLayout(FrmFTP);
    page->addWidget(ftp_site_frame);
    page->addWidget(logon_frame);
    page->addLayout(proxy);
    page->addStretch(1);
}

void UpdateWindow::build_http_page() {
    FrmHTTP = page_frame("FrmHTTP");
    http_site_frame = named(new QGroupBox(QStringLiteral("Select download site")), "Frame4");
    http_site_caption = named(new QLabel(QStringLiteral("HTTP Download Site :")), "Label10");
    HTTPServerList = editable_combo("HTTPServerList", "HTTP download site");
    auto* site = new QHBoxLayout(http_site_frame);
    site->addWidget(http_site_caption);
    site->addWidget(HTTPServerList, 1);
    auto* page = new QVBoxLayout(FrmHTTP);
    page->addWidget(http_site_frame);
    page->addStretch(1);
}

void UpdateWindow::connect_handlers() {
    // Only a user change of tab arrives here, because select_page blocks this signal and calls
    // show_page itself. An index of -1, sent when no tab is current, is ignored.
    connect(SelectionTab, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0) show_page(static_cast<UpdatePage>(index));
    });
    // The proxy box reruns only the General page's rule; the FTP page's rule, which also depends
    // on it, runs when that page is shown.
    connect(Chkproxyenabled, &QCheckBox::clicked, this, [this] { highlightgeneral(); });
    // Picking a logon radio turns the socks version list on for Socks and off for the other three.
    connect(Optsocks, &QRadioButton::clicked, this, [this] { Cbosocksver->setEnabled(true); });
    for (QRadioButton* option : {Optuser, Optopen, OptPasv})
        connect(option, &QRadioButton::clicked, this, [this] { Cbosocksver->setEnabled(false); });
    // activated fires on a user's choice only, not when the list is filled or its text is set, so
    // loading leaves lastsite and the directory alone.
    connect(FtpServerList, &QComboBox::activated, this, [this] { FtpServerList_Click(); });
    connect(HTTPServerList, &QComboBox::activated, this, [this] { HTTPServerList_Click(); });
    connect(CmdSave, &QPushButton::clicked, this, [this] { CmdSave_Click(); });
    // Connected to the virtual QDialog::reject, so the call reaches UpdateWindow::reject.
    connect(CmdExit, &QPushButton::clicked, this, &QDialog::reject);
}

UpdateForm UpdateWindow::form() const {
    UpdateForm f;
    // With neither mode radio checked the form holds DownloadMode::None, which is also how a
    // settings file without DownloadType 1 or 2 comes back.
    f.mode = OptFTP->isChecked()    ? DownloadMode::Ftp
             : OptHTTP->isChecked() ? DownloadMode::Http
                                    : DownloadMode::None;
    f.via_proxy = Chkproxyenabled->isChecked();
    f.http_proxy_host = from_qstring(Txthttphost->text());
    f.http_proxy_port = from_qstring(Txthttpport->text());
    f.http_proxy_user = from_qstring(TxtHTTPUser->text());
    f.http_proxy_password = from_qstring(TxtHTTPPassword->text());
    f.ftp_site = from_qstring(FtpServerList->currentText());
    f.ftp_directory = from_qstring(txtdirectory->text());
    f.ftp_proxy_host = from_qstring(Txtproxyip->text());
    f.ftp_proxy_port = from_qstring(txtproxyport->text());
    f.ftp_proxy_user = from_qstring(Txtproxyusername->text());
    f.ftp_proxy_password = from_qstring(Txtproxypassword->text());
    // With none of Open, Pasv or Socks checked, the logon reads as User.
    f.logon = Optopen->isChecked()    ? LogonType::Open
              : OptPasv->isChecked()  ? LogonType::Pasv
              : Optsocks->isChecked() ? LogonType::Socks
                                      : LogonType::User;
    f.socks_version = from_qstring(Cbosocksver->currentText());
    f.http_site = from_qstring(HTTPServerList->currentText());
    return f;
}

void UpdateWindow::show_form(const UpdateForm& f) {
    // The mode pair can only be cleared with its group's exclusivity off.
    for (QRadioButton* option : {OptFTP, OptHTTP}) option->setAutoExclusive(false);
    OptFTP->setChecked(f.mode == DownloadMode::Ftp);
    OptHTTP->setChecked(f.mode == DownloadMode::Http);
    for (QRadioButton* option : {OptFTP, OptHTTP}) option->setAutoExclusive(true);
    Chkproxyenabled->setChecked(f.via_proxy);
    Txthttphost->setText(to_qstring(f.http_proxy_host));
    Txthttpport->setText(to_qstring(f.http_proxy_port));
    TxtHTTPUser->setText(to_qstring(f.http_proxy_user));
    TxtHTTPPassword->setText(to_qstring(f.http_proxy_password));
    // setEditText changes only the shown text: it neither adds nor selects an item, and it emits
    // no activated.
    FtpServerList->setEditText(to_qstring(f.ftp_site));
    txtdirectory->setText(to_qstring(f.ftp_directory));
    Txtproxyip->setText(to_qstring(f.ftp_proxy_host));
    txtproxyport->setText(to_qstring(f.ftp_proxy_port));
    Txtproxyusername->setText(to_qstring(f.ftp_proxy_user));
    Txtproxypassword->setText(to_qstring(f.ftp_proxy_password));
    // Set in order; with the logon radios still exclusive, checking the matching one unchecks the
    // others.
    Optuser->setChecked(f.logon == LogonType::User);
    Optopen->setChecked(f.logon == LogonType::Open);
    OptPasv->setChecked(f.logon == LogonType::Pasv);
    Optsocks->setChecked(f.logon == LogonType::Socks);
    Cbosocksver->setEditText(to_qstring(f.socks_version));
    HTTPServerList->setEditText(to_qstring(f.http_site));
}

UpdatePage UpdateWindow::page() const {
    return static_cast<UpdatePage>(SelectionTab->currentIndex());
}

void UpdateWindow::filldetails() {
    LoadedUpdate loaded = load_update(ini_);
    // lastsite lives as long as the window; the rest is taken anew.
    loaded.state.lastsite = state_.lastsite;
    state_ = std::move(loaded.state);
    show_form(loaded.form);
    // The three rules run after show_form so they read the loaded radios and proxy box; the FTP
    // and HTTP rules run here as well as when their page is shown.
    highlightgeneral();
    highlightFTP();
    highlightHTTP();
    // The lists are filled after the texts are shown, which is why the texts are put back below.
    fillftpsites();
    fillhttpsites();
    // Filling the lists leaves the boxes' texts as loaded.
    FtpServerList->setEditText(to_qstring(loaded.form.ftp_site));
    HTTPServerList->setEditText(to_qstring(loaded.form.http_site));
}

void UpdateWindow::highlightgeneral() {
    enable({http_proxy_ip_caption, Txthttphost, http_proxy_port_caption, Txthttpport,
            http_proxy_user_caption, TxtHTTPUser, http_proxy_password_caption, TxtHTTPPassword},
           Chkproxyenabled->isChecked());
}

void UpdateWindow::highlightFTP() {
    const bool ftp = OptFTP->isChecked();
    // For example, FTP mode with the proxy box off enables the site list and its captions but
    // disables the proxy fields, the logon radios and the socks list. HTTP mode disables all of
    // these.
    const bool proxy = ftp && Chkproxyenabled->isChecked();
    enable({FtpServerList, ftp_site_caption, ftp_directory_caption}, ftp);
    enable({Txtproxyip, txtproxyport, Txtproxyusername, Txtproxypassword, ftp_proxy_ip_caption,
            ftp_proxy_user_caption, ftp_proxy_port_caption, ftp_proxy_password_caption, logon_frame,
            Optuser, Optopen, OptPasv, Optsocks},
           proxy);
    // The socks list also sits inside logon_frame, so it follows that group's state too; here it
    // is on only when the proxy is in use and Socks is picked.
    Cbosocksver->setEnabled(proxy && Optsocks->isChecked());
}

void UpdateWindow::highlightHTTP() {
    enable({HTTPServerList, http_site_caption}, OptHTTP->isChecked());
}

void UpdateWindow::select_page(UpdatePage page) {
    {
        // The blocker stops currentChanged from calling show_page. show_page is then called once
        // directly, which also covers a tab that was already current and so would emit no signal.
        const QSignalBlocker quiet(SelectionTab);
        SelectionTab->setCurrentIndex(static_cast<int>(page));
    }
    show_page(page);
}

void UpdateWindow::show_page(UpdatePage page) {
    FrmGeneral->setVisible(page == UpdatePage::General);
    // The page's rule runs before the page becomes visible, so it appears with its current
    // enabling.
    if (page == UpdatePage::Ftp) highlightFTP();
    if (page == UpdatePage::Http) highlightHTTP();
    FrmFTP->setVisible(page == UpdatePage::Ftp);
    FrmHTTP->setVisible(page == UpdatePage::Http);
}

bool UpdateWindow::readsites(SiteProtocol protocol) {
    const bool ftp = protocol == SiteProtocol::Ftp;
    // The entries of the other protocol stay as they are.
    std::vector<std::string>& entries = ftp ? ftp_entries_ : http_entries_;
    // Cleared first: a missing list leaves no entries, so getdirectory then finds nothing.
    entries.clear();
    const SiteListFile file =
        read_site_list(ini_.consoledir + std::string(ftp ? kFtpSiteList : kHttpSiteList), protocol);
    switch (file.outcome) {
        case SiteListFile::Outcome::Missing: return false;
        case SiteListFile::Outcome::Read: entries = file.entries; return true;
        case SiteListFile::Outcome::Failed: break;
    }
    // Only a list that exists but can't be read asks the question; Yes puts the configured default
    // site in its place as the single entry.
    if (boxes_.question(texts::kConsoleTitle, ftp ? kFtpListUnreadable : kHttpListUnreadable) !=
        Button::Yes)
        return false;
    // An FTP default must hold a host and a directory separated by a blank, or fillftpsites lists
    // nothing for it.
    entries = {ftp ? console_setting(ini_, kDefaultFtpSiteKey, kDefaultFtpSite)
                   : console_setting(ini_, kDefaultHttpSiteKey, kDefaultHttpSite)};
    return true;
}

void UpdateWindow::fillftpsites() {
    if (!readsites(SiteProtocol::Ftp)) return;
    // Only the host of each entry is listed. Entries that ftp_site rejects are left out of the
    // list but stay in ftp_entries_ for getdirectory.
    for (const std::string& entry : ftp_entries_)
        if (const auto site = ftp_site(entry)) FtpServerList->addItem(to_qstring(site->host));
}

void UpdateWindow::fillhttpsites() {
    if (!readsites(SiteProtocol::Http)) return;
    // HTTP entries are listed whole.
    for (const std::string& entry : http_entries_) HTTPServerList->addItem(to_qstring(entry));
}

void UpdateWindow::FtpServerList_Click() {
    // lastsite is shared with the HTTP list, so choosing an FTP site equal to the HTTP site last
    // picked does nothing.
    const std::string site = trimmed(from_qstring(FtpServerList->currentText()));
    if (site.empty() || site == state_.lastsite) return;
    // A first pick is recorded even when no directory is found. For example, with lastsite empty,
    // picking ftp.a with no matching entry sets lastsite to ftp.a and leaves the directory box as
    // it was; picking ftp.a again then returns early.
    if (state_.lastsite.empty()) state_.lastsite = site;
    const std::string directory = getdirectory(ftp_entries_, site);
    // When a site was already recorded and no directory is found, both the box and lastsite keep
    // their values, so a later pick of the same site is tried again.
    if (directory.empty()) return;
    txtdirectory->setText(to_qstring(directory));
    state_.lastsite = site;
}

void UpdateWindow::HTTPServerList_Click() {
    const std::string site = trimmed(from_qstring(HTTPServerList->currentText()));
    // Only lastsite changes; the HTTP site itself is read from the box's text at save time.
    if (!site.empty() && site != state_.lastsite) state_.lastsite = site;
}

void UpdateWindow::CmdSave_Click() {
    // accept() closes the window without passing through reject(), so no save question follows a
    // save.
    if (try_save()) accept();
}

void UpdateWindow::reject() {
    // Exit, Escape and the close box all end here: edits not saved are asked about first.
    if (form() != saved_) {
        // Yes saves and closes only when the save succeeds; a failed save keeps the window open
        // after its box. No closes without saving, and Cancel or dismissing the question keeps the
        // window open.
        switch (boxes_.question(texts::kConsoleTitle, texts::kSaveOnClose,
                                Button::Yes | Button::No | Button::Cancel)) {
            case Button::Yes:
                if (try_save()) accept();
                return;
            case Button::No: break;
            default: return;
        }
    }
    QDialog::reject();
}

bool UpdateWindow::try_save() {
    // Each text is paired with its widget and a caption. storable gets them all with boxes_ before
    // any other check, and a false result stops the save here.
    const StoredText texts[] = {
        {FtpServerList, "FTP Download Site", FtpServerList->currentText()},
        {txtdirectory, "Download Directory", txtdirectory->text()},
        {HTTPServerList, "HTTP Download Site", HTTPServerList->currentText()},
        {Txthttphost, "HTTP Proxy Server IP", Txthttphost->text()},
        {Txthttpport, "HTTP proxy port", Txthttpport->text()},
        {TxtHTTPUser, "HTTP proxy login name", TxtHTTPUser->text()},
        {TxtHTTPPassword, "HTTP proxy password", TxtHTTPPassword->text()},
        {Txtproxyip, "FTP Proxy Server IP", Txtproxyip->text()},
        {txtproxyport, "FTP proxy port", txtproxyport->text()},
        {Txtproxyusername, "FTP proxy login name", Txtproxyusername->text()},
        {Txtproxypassword, "FTP proxy password", Txtproxypassword->text()},
        {Cbosocksver, "Socks version", Cbosocksver->currentText()},
    };
    if (!storable(texts, boxes_)) return false;
    // The checks work on a copy of the form. They may rewrite its port texts, and this copy is
    // what savedetails writes.
    UpdateForm f = form();
    const auto failure = check_update(f, state_);
    // The port boxes keep what the checks that passed made of them.
    Txthttpport->setText(to_qstring(f.http_proxy_port));
    txtproxyport->setText(to_qstring(f.ftp_proxy_port));
    if (failure) {
        show_failure(*failure);
        return false;
    }
    if (!savedetails(f)) return false;
    // Read back from the widgets after the port boxes were rewritten, so the new baseline matches
    // what is shown.
    saved_ = form();
    return true;
}

void UpdateWindow::show_failure(const UpdateCheckFailure& failure) {
    // page_first decides whether the page is switched to before the warning or after it is
    // dismissed; only the two empty-site failures pass true for it.
    if (failure.page_first) select_page(failure.page);
    boxes_.warning(texts::kConsoleTitle, failure.message);
    if (!failure.page_first) select_page(failure.page);
    if (failure.focus.empty()) return;
    // The focus is found by object name; the names check_update gives are those passed to named()
    // for the boxes, and an unmatched name leaves the focus where it is.
    if (auto* focus = findChild<QWidget*>(QString::fromLatin1(failure.focus))) focus->setFocus();
}

bool UpdateWindow::savedetails(const UpdateForm& f) {
    // Temp files are emptied only when the selected site differs from the loaded one; if that
    // fails, nothing is written and the window stays open.
    if (site_changed(f, state_) && !deletetempfiles(ini_)) {
        boxes_.error(texts::kConsoleTitle, kCannotEmptyTemp);
        return false;
    }
    // The write's error text is appended to the failure message.
    if (platform::Status s = save_update(f, ini_); !s) {
        boxes_.warning(texts::kConsoleTitle, std::string(kSaveFailed) + s.error().text);
        return false;
    }
    return true;
}

}  // namespace console
