// The About box frmAbout: the product version from VERINFO.INI and three links opened through
// the launcher.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>
#include <string_view>

namespace platform::qt {
class Launcher;
}

namespace console {

class Editini;

// The three addresses of the box (settings of the console).
struct AboutLinks {
    std::string web_page = "http://www.varnholt.example/";
    std::string virus_information = "http://www.varnholt.example/virusinfo/";
    std::string sales_address = "sales@varnholt.example";
};

// A target the box opens: an http, https or mailto link (scheme without case) without blanks or
// control characters. Anything else is never handed to the desktop's opener.
bool is_openable_link(std::string_view target);

// The mail link of an address: "mailto:" followed by it.
std::string mail_link(std::string_view address);

// A label that reports a click.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Loads at once: reads [General] Version of consoledir/VERINFO.INI.
    frmAbout(Editini& ini, platform::qt::Launcher& launcher, AboutLinks links = {},
             QWidget* parent = nullptr);

    void web_link_click();
    void virus_info_click();
    void sales_link_click();
    void cmdOK_Click();

private:
    void open_link(const std::string& target);

    platform::qt::Launcher& launcher_;
    AboutLinks links_;
};

// The box's picture.
QPixmap about_picture();

}  // namespace console
