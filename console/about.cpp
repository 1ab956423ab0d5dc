#include "console/about.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <cstdio>

#include "console/editini.h"
#include "console/texts.h"
#include "platform/names.h"
#include "platform/qt/launcher.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// Pixels of 15 twips each.
constexpr int kAboutWidth = 6120 / 15;
constexpr int kAboutHeight = 4320 / 15;
constexpr int kPictureSize = 48;

constexpr std::string_view kLinkSchemes[] = {"http://", "https://", "mailto:"};

constexpr const char* kDisclaimer =
    "Warning: this computer program is protected by copyright law and international treaties. "
    "Unauthorised copying or distribution of this program, or any portion of it, may result in "
    "severe civil and criminal penalties.";

QLabel* text_label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

ClickLabel* link_label(const char* name, const std::string& text, QWidget* parent) {
    auto* l = new ClickLabel(platform::qt::to_qstring(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setCursor(Qt::PointingHandCursor);
    l->setStyleSheet(QStringLiteral("color: #0000c0; text-decoration: underline;"));
    return l;
}

QFrame* line(const char* name, QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

}  // namespace

bool is_openable_link(std::string_view target) {
    bool known = false;
    for (std::string_view scheme : kLinkSchemes)
        known = known || (target.size() > scheme.size() && platform::istarts_with(target, scheme));
    if (!known) return false;
    for (unsigned char c : target)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

std::string mail_link(std::string_view address) { return "mailto:" + std::string(address); }

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QPixmap about_picture() {
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(16, 42, 84), 2));
    p.setBrush(QColor(40, 90, 160));
    const QPointF shield[] = {{6, 8}, {24, 3}, {42, 8}, {38, 34}, {24, 45}, {10, 34}};
    p.drawPolygon(shield, static_cast<int>(std::size(shield)));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(QRect(0, 4, kPictureSize, 34), Qt::AlignCenter, QStringLiteral("V"));
    return picture;
}

frmAbout::frmAbout(Editini& ini, platform::qt::Launcher& launcher, AboutLinks links,
                   QWidget* parent)
    : QDialog(parent), launcher_(launcher), links_(std::move(links)) {
    setObjectName(QStringLiteral("frmAbout"));
    setModal(true);
    setWindowTitle(QStringLiteral("About ") + platform::qt::to_qstring(texts::kConsoleTitle));
    resize(kAboutWidth, kAboutHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - kAboutWidth) / 2, s.y() + (s.height() - kAboutHeight) / 2);
    }

    const std::string version =
        ini.ReadIniValue(ini.consoledir, kVersionFile, "Version", "General");
    auto* picIcon = text_label("picIcon", {}, this);
    picIcon->setPixmap(about_picture());
    auto* title_label = text_label(
        "Label1", platform::qt::to_qstring("Varnholt for Quillet Administrator " + version), this);
    QFont bold = title_label->font();
    bold.setBold(true);
    title_label->setFont(bold);
    auto* makers = text_label("lblMakers", QStringLiteral("Developed by the Varnholt team"), this);
    auto* vendor =
        text_label("lblEngine", QStringLiteral("Antivirus engine licensed from its vendor"), this);
    auto* publisher =
        text_label("lblPublisher", QStringLiteral("Published by Varnholt Software"), this);
    auto* sales_link = link_label("Label4", "EMail: " + links_.sales_address, this);
    auto* web_link = link_label("Label2", links_.web_page, this);
    auto* viruses_caption =
        text_label("Label6", QStringLiteral("For further information on viruses:"), this);
    auto* virus_info_link = link_label("Label3", links_.virus_information, this);
    auto* cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    auto* lblDisclaimer = text_label("lblDisclaimer", QString::fromLatin1(kDisclaimer), this);
    lblDisclaimer->setWordWrap(true);
    QFont small = lblDisclaimer->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lblDisclaimer->setFont(small);

    auto* grid = new QGridLayout(this);
    grid->addWidget(picIcon, 0, 0, 4, 1, Qt::AlignTop);
    int row = 0;
    for (QWidget* w :
         std::initializer_list<QWidget*>{title_label, makers, vendor, publisher, sales_link,
                                         web_link, viruses_caption, virus_info_link})
        grid->addWidget(w, row++, 1, 1, 2);
    grid->addWidget(line("Line1", this), row++, 0, 1, 3);
    grid->addWidget(lblDisclaimer, row, 0, 1, 2);
    grid->addWidget(cmdOK, row++, 2, Qt::AlignBottom);
    grid->addWidget(line("Line1_1", this), row, 0, 1, 3);

    connect(web_link, &ClickLabel::clicked, this, &frmAbout::web_link_click);
    connect(virus_info_link, &ClickLabel::clicked, this, &frmAbout::virus_info_click);
    connect(sales_link, &ClickLabel::clicked, this, &frmAbout::sales_link_click);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
}

void frmAbout::open_link(const std::string& target) {
    // The result is not looked at and the box stays open; a refused target says why on the
    // standard error only.
    if (!is_openable_link(target)) {
        std::fprintf(stderr, "Quadrel.exe: not opening \"%s\": not an http, https or mailto link\n",
                     target.c_str());
        return;
    }
    if (platform::Status s = launcher_.open(target); !s)
        std::fprintf(stderr, "Quadrel.exe: %s\n", s.error().text.c_str());
}

void frmAbout::web_link_click() { open_link(links_.web_page); }
void frmAbout::virus_info_click() { open_link(links_.virus_information); }
void frmAbout::sales_link_click() { open_link(mail_link(links_.sales_address)); }
void frmAbout::cmdOK_Click() { accept(); }

}  // namespace console
