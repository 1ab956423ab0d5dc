#include "console/compression_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "console/editini.h"
#include "console/stored_text.h"
#include "console/window_body.h"
#include "platform/qt/text.h"

namespace console {

namespace {

using namespace compression_texts;
using platform::qt::from_qstring;
using platform::qt::to_qstring;

// Client area of the window, pixels.
constexpr int kClientWidth = 9600 / 15;
constexpr int kClientHeight = 7800 / 15;

// The property that carries a control's context-help topic.
constexpr const char* kHelpTopic = "HelpContextID";

// The topics of the context help, by group of controls.
constexpr int kTopicPacking = 21;
constexpr int kTopicUnpacking = 22;
constexpr int kTopicExcludedTypes = 23;
constexpr int kTopicOptions = 24;
constexpr int kTopicDomains = 25;
constexpr int kTopicDomainList = 5;
constexpr int kTopicExcludedDomains = 26;

template <class W>
W* with_topic(W* widget, int topic) {
    widget->setProperty(kHelpTopic, topic);
    return widget;
}

QGroupBox* group_box(const char* name, const char* caption = nullptr) {
    return named_control(new QGroupBox(caption ? QString::fromLatin1(caption) : QString()), name);
}

std::vector<std::string> entries_of(const QListWidget* list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list->count(); ++i) entries.push_back(from_qstring(list->item(i)->text()));
    return entries;
}

void show_entries(QListWidget* list, const std::vector<std::string>& entries) {
    list->clear();
    for (const std::string& entry : entries) list->addItem(to_qstring(entry));
}

// One list editor's frame: the label over the entry box and its Add button, the list beside
// Delete and Remove All.
void lay_out_list(QGroupBox* group, QLabel* label, QLineEdit* entry, QListWidget* list,
                  QPushButton* add, QPushButton* remove, QPushButton* clear) {
    auto* layout = new QGridLayout(group);
    layout->addWidget(label, 0, 0, 1, 2);
    layout->addWidget(entry, 1, 0);
    layout->addWidget(add, 1, 1);
    layout->addWidget(list, 2, 0, 3, 1);
    layout->addWidget(remove, 2, 1);
    layout->addWidget(clear, 3, 1);
    layout->setRowStretch(4, 1);
}

}  // namespace

CompressionWindow::CompressionWindow(ConsoleFrame& frame, QWidget* parent)
    : ModifiedWindow(frame, parent) {
    setObjectName(QStringLiteral("encrypt"));
    setWindowTitle(to_qstring(kCaption));
    build();
    domains_ = {txtDomainname,       domainnamelist,    cmdAdddtoclist, cmdDeldfromclist,
                cmddelalldfromclist, ListKind::Domains, kDomainExists,  kDomainNotSelected,
                "Domains to compress for"};
    excluded_domains_ = {txtexcludedomain, excludedomainlist, cmdadddtoxlist, Cmddeldfromxlist,
                         Cmdcleardxlist,   ListKind::Domains, kDomainExists,  kDomainNotSelected,
                         "Domains never compressed for"};
    excluded_types_ = {Txtexclude,          zipexcludelist,
                       Cmdziptoexcludelist, Cmddelziptoexcludelist,
                       cmdclearexcludelist, ListKind::AttachmentTypes,
                       kTypeExists,         kTypeNotSelected,
                       "Attachment types never compressed"};
    connect_handlers();
    readdetails();
}

void CompressionWindow::build() {
    configure_frame = group_box("Frame1", "Configure Compression/Decompression");
    packing_frame = group_box("Frame2");
    Chkcoutboundatt =
        with_topic(named_control(new QCheckBox(QStringLiteral("Compress outbound attachments")),
                                 "Chkcoutboundatt",
                                 "Enabled/Disable Compression of attachments for outbound mails"),
                   kTopicPacking);
    Chkcszips = with_topic(
        named_control(new QCheckBox(QStringLiteral("Create self extracting zips")), "Chkcszips",
                      "Enable/Disable creation of self extracting zip files"),
        kTopicPacking);
    auto* packing = new QVBoxLayout(packing_frame);
    packing->addWidget(Chkcoutboundatt);
    packing->addWidget(Chkcszips);

    unpacking_frame = group_box("Frame7");
    Chkuncexternal = with_topic(
        named_control(
            new QCheckBox(QStringLiteral("Uncompress inbound attachments")), "Chkuncexternal",
            "Enable/Disable decompression of attachments of mails coming from external domains"),
        kTopicUnpacking);
    Chkunclocal = with_topic(
        named_control(
            new QCheckBox(QStringLiteral("Uncompress inbound attachments (Local Domain)")),
            "Chkunclocal", "Enable/Disable decompression of attachments of local mails"),
        kTopicUnpacking);
    auto* unpacking = new QVBoxLayout(unpacking_frame);
    unpacking->addWidget(Chkuncexternal);
    unpacking->addWidget(Chkunclocal);

    options_frame = group_box("Frame6", "Compression Options");
    level_caption =
        named_control(new QLabel(QStringLiteral("Select Compression Level to use")), "Label5");
    Cbocompressionlevel =
        with_topic(named_control(new QComboBox, "Cbocompressionlevel",
                                 "Select a level of compression to use(Default - Best Speed)"),
                   kTopicOptions);
    Cbocompressionlevel->setEditable(true);
    Cbocompressionlevel->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view level : {kLevelDefault, kLevelBestCompression, kLevelBestSpeed})
        Cbocompressionlevel->addItem(to_qstring(level));
    size_above_caption = named_control(
        new QLabel(QStringLiteral("Compress if Attachment size is above (Kb)")), "Label2");
    Txtcompresssize = with_topic(
        named_control(
            new QLineEdit, "Txtcompresssize",
            "Use Compression if the size of attachment is greater than the specified size"),
        kTopicOptions);
    ratio_caption = named_control(
        new QLabel(QStringLiteral("Compress ONLY if compression % greater than")), "Label4");
    Txtcompresspercent = with_topic(
        named_control(
            new QLineEdit, "Txtcompresspercent",
            "Compress attachments only if the compression ratio is more than the specified "
            "ratio(eg 50%)"),
        kTopicOptions);
    auto* options = new QGridLayout(options_frame);
    options->addWidget(level_caption, 0, 0);
    options->addWidget(Cbocompressionlevel, 0, 1);
    options->addWidget(size_above_caption, 1, 0);
    options->addWidget(Txtcompresssize, 1, 1);
    options->addWidget(ratio_caption, 2, 0);
    options->addWidget(Txtcompresspercent, 2, 1);

    build_list_editors();

    arrange_groups(2);

    CmdSave = named_control(new QPushButton(QStringLiteral("&Save")), "CmdSave",
                            "Save Configuration Details");
    CmdRefresh = named_control(new QPushButton(QStringLiteral("&Refresh")), "CmdRefresh",
                               "Refresh Configuration Details");
    CmdExit = named_control(new QPushButton(QStringLiteral("&Exit")), "CmdExit",
                            "Exit Compression Control");
    QHBoxLayout* buttons = button_row({CmdSave, CmdRefresh, CmdExit});

    auto* body = new QVBoxLayout;
    body->addWidget(configure_frame, 1);
    lay_out_window(this, body, buttons, {kClientWidth, kClientHeight});
    if (auto* area = findChild<QScrollArea*>(QStringLiteral("bodyarea"))) {
        body_view_ = area->viewport();
        body_view_->installEventFilter(this);
        two_columns_width_ = area->widget()->minimumSizeHint().width();
    }
}

void CompressionWindow::arrange_groups(int columns) {
    if (columns == group_columns_) return;
    group_columns_ = columns;
    // The frames stay children of Frame1; only the layout that places them is made anew.
    delete configure_frame->layout();
    auto* inner = new QGridLayout(configure_frame);
    if (columns == 2) {
        inner->addWidget(packing_frame, 0, 0);
        inner->addWidget(unpacking_frame, 0, 1);
        auto* left = new QVBoxLayout;
        left->addWidget(options_frame);
        left->addWidget(exclude_types_frame, 1);
        auto* right = new QVBoxLayout;
        right->addWidget(compress_domains_frame, 1);
        right->addWidget(exclude_domains_frame, 1);
        inner->addLayout(left, 1, 0);
        inner->addLayout(right, 1, 1);
        inner->setRowStretch(1, 1);
        return;
    }
    QGroupBox* const groups[] = {packing_frame,          unpacking_frame,
                                 options_frame,          compress_domains_frame,
                                 exclude_domains_frame,  exclude_types_frame};
    int row = 0;
    for (QGroupBox* group : groups) inner->addWidget(group, row++, 0);
}

bool CompressionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_view_ && event->type() == QEvent::Resize && two_columns_width_ > 0)
        arrange_groups(body_view_->width() >= two_columns_width_ ? 2 : 1);
    return ModifiedWindow::eventFilter(watched, event);
}

void CompressionWindow::build_list_editors() {
    auto button = [](const char* caption, const char* name, const char* tip, int topic) {
        return with_topic(named_control(new QPushButton(QString::fromLatin1(caption)), name, tip),
                          topic);
    };

    compress_domains_frame = group_box("Frame5", "Compress Mail Attachments For Following Domains");
    compress_domain_caption =
        named_control(new QLabel(QStringLiteral("Add Domain To Compress List:")), "Label9");
    txtDomainname = with_topic(
        named_control(new QLineEdit, "txtDomainname", "Add Domain name to Domain name list"),
        kTopicDomains);
    domainnamelist = with_topic(
        named_control(new QListWidget, "domainnamelist",
                      "Use Compression for All mails addressed to the Domains in Domain name list"),
        kTopicDomainList);
    cmdAdddtoclist =
        button("Add", "cmdAdddtoclist", "Add Domain name to Domain name list", kTopicDomains);
    cmdDeldfromclist = button("Delete", "cmdDeldfromclist",
                              "Remove Domain name from Domain name list", kTopicDomains);
    cmddelalldfromclist = button("Remove All", "cmddelalldfromclist",
                                 "Remove all Domain name s from Domain name list", kTopicDomains);
    lay_out_list(compress_domains_frame, compress_domain_caption, txtDomainname, domainnamelist,
                 cmdAdddtoclist, cmdDeldfromclist, cmddelalldfromclist);

    exclude_domains_frame =
        group_box("Frame3", "DO NOT Compress Mail Attachments For Following Domains");
    exclude_domain_caption =
        named_control(new QLabel(QStringLiteral("Add Domain To Exclude List:")), "Label1");
    txtexcludedomain = with_topic(named_control(new QLineEdit, "txtexcludedomain",
                                                "Add Domain name to Exclude domain name list"),
                                  kTopicExcludedDomains);
    excludedomainlist = with_topic(
        named_control(new QListWidget, "excludedomainlist",
                      "All mails addressed to Domains in Exclude Domain list will be excluded from "
                      "compression"),
        kTopicExcludedDomains);
    cmdadddtoxlist = button("Add", "cmdadddtoxlist", "Add Domain name to Exclude Domain  list",
                            kTopicExcludedDomains);
    Cmddeldfromxlist = button("Delete", "Cmddeldfromxlist",
                              "Remove Domain from Exclude Domain list", kTopicExcludedDomains);
    Cmdcleardxlist =
        button("Remove All", "Cmdcleardxlist", "Remove all Domain names from Exclude Domain list",
               kTopicExcludedDomains);
    lay_out_list(exclude_domains_frame, exclude_domain_caption, txtexcludedomain, excludedomainlist,
                 cmdadddtoxlist, Cmddeldfromxlist, Cmdcleardxlist);

    exclude_types_frame = group_box("Frame4", "DO NOT compress attachments of extensions");
    exclude_types_caption =
        named_control(new QLabel(QStringLiteral("Exclude following attachments:")), "Label6");
    Txtexclude = with_topic(
        named_control(new QLineEdit, "Txtexclude", "File Type to Exclude from compression"),
        kTopicExcludedTypes);
    zipexcludelist = with_topic(named_control(new QListWidget, "zipexcludelist",
                                              "List of File types to exclude from compression"),
                                kTopicExcludedTypes);
    Cmdziptoexcludelist =
        button("Add", "Cmdziptoexcludelist", "Add File type to exclude list", kTopicExcludedTypes);
    Cmddelziptoexcludelist = button("Delete", "Cmddelziptoexcludelist",
                                    "Remove file type from exclude list", kTopicExcludedTypes);
    cmdclearexcludelist = button("Remove All", "cmdclearexcludelist",
                                 "Remove all File types from exclude list", kTopicExcludedTypes);
    lay_out_list(exclude_types_frame, exclude_types_caption, Txtexclude, zipexcludelist,
                 Cmdziptoexcludelist, Cmddelziptoexcludelist, cmdclearexcludelist);
}

void CompressionWindow::connect_handlers() {
    const auto mark = [this] { set_modified(true); };
    connect(Chkcoutboundatt, &QCheckBox::clicked, this, [this] { Chkcoutboundatt_Click(); });
    connect(Chkuncexternal, &QCheckBox::clicked, this, [this] { Chkuncexternal_Click(); });
    connect(Chkcszips, &QCheckBox::clicked, this, mark);
    connect(Chkunclocal, &QCheckBox::clicked, this, mark);
    connect(Cbocompressionlevel, &QComboBox::editTextChanged, this, mark);
    connect(Cbocompressionlevel, &QComboBox::activated, this, mark);
    connect(Txtcompresspercent, &QLineEdit::textChanged, this, mark);
    connect(Txtcompresssize, &QLineEdit::textChanged, this, mark);
    for (const ListEditor* editor : {&domains_, &excluded_domains_, &excluded_types_})
        connect_editor(*editor);
    connect(CmdSave, &QPushButton::clicked, this, [this] { CmdSave_Click(); });
    connect(CmdRefresh, &QPushButton::clicked, this, [this] { CmdRefresh_Click(); });
    connect(CmdExit, &QPushButton::clicked, this, [this] { CmdExit_Click(); });
}

void CompressionWindow::connect_editor(const ListEditor& editor) {
    connect(editor.add, &QPushButton::clicked, this, [this, &editor] { add_to(editor); });
    connect(editor.remove, &QPushButton::clicked, this, [this, &editor] { delete_from(editor); });
    connect(editor.clear, &QPushButton::clicked, this, [this, &editor] { remove_all(editor); });
}

CompressionForm CompressionWindow::form() const {
    CompressionForm f;
    f.compress_outgoing = Chkcoutboundatt->isChecked();
    f.uncompress_incoming = Chkuncexternal->isChecked();
    f.uncompress_local = Chkunclocal->isChecked();
    f.self_extracting = Chkcszips->isChecked();
    f.percentage = from_qstring(Txtcompresspercent->text());
    f.size = from_qstring(Txtcompresssize->text());
    f.level = from_qstring(Cbocompressionlevel->currentText());
    f.domains = entries_of(domainnamelist);
    f.excluded_domains = entries_of(excludedomainlist);
    f.excluded_types = entries_of(zipexcludelist);
    return f;
}

void CompressionWindow::show_form(const CompressionForm& f) {
    Chkcoutboundatt->setChecked(f.compress_outgoing);
    Chkuncexternal->setChecked(f.uncompress_incoming);
    Chkunclocal->setChecked(f.uncompress_local);
    Chkcszips->setChecked(f.self_extracting);
    Chkcszips->setEnabled(f.compress_outgoing);
    Chkunclocal->setEnabled(f.uncompress_incoming);
    Txtcompresspercent->setText(to_qstring(f.percentage));
    Txtcompresssize->setText(to_qstring(f.size));
    Cbocompressionlevel->setEditText(to_qstring(f.level));
    show_entries(domainnamelist, f.domains);
    show_entries(excludedomainlist, f.excluded_domains);
    show_entries(zipexcludelist, f.excluded_types);
}

void CompressionWindow::readdetails() {
    show_form(load_compression(frame().ini()));
    set_modified(false);
}

bool CompressionWindow::savedetails() {
    std::vector<StoredText> texts;
    for (const ListEditor* editor : {&domains_, &excluded_domains_, &excluded_types_})
        add_rows(texts, editor->list, editor->field);
    if (!storable(texts, frame().boxes())) return false;
    CompressionForm f = form();
    const auto failure = check_compression(f);
    // The boxes show what the checks made of them, a refused one emptied; the checks end at
    // a refused percentage, before the size.
    Txtcompresspercent->setText(to_qstring(f.percentage));
    if (!failure || failure->focus != Txtcompresspercent->objectName().toStdString())
        Txtcompresssize->setText(to_qstring(f.size));
    if (failure) {
        warn(failure->message);
        if (auto* box = findChild<QWidget*>(to_qstring(failure->focus))) box->setFocus();
        return false;
    }
    if (platform::Status s = save_compression(f, frame().ini()); !s) return report_failed_save(s);
    set_modified(false);
    return true;
}

void CompressionWindow::Chkcoutboundatt_Click() {
    set_modified(true);
    Chkcszips->setEnabled(Chkcoutboundatt->isChecked());
}

void CompressionWindow::Chkuncexternal_Click() {
    set_modified(true);
    Chkunclocal->setEnabled(Chkuncexternal->isChecked());
}

void CompressionWindow::CmdSave_Click() { savedetails(); }

void CompressionWindow::CmdRefresh_Click() {
    if (!refresh_may_read()) return;
    readdetails();
}

void CompressionWindow::CmdExit_Click() { exit_window(); }

void CompressionWindow::add_to(const ListEditor& editor) {
    if (!storable({{{editor.entry, editor.field, editor.entry->text()}}}, frame().boxes(),
                  StoreStep::Entry))
        return;
    const std::string text = trimmed(from_qstring(editor.entry->text()));
    editor.entry->setText(to_qstring(text));
    std::vector<std::string> entries = entries_of(editor.list);
    switch (add_list_entry(entries, text, editor.kind)) {
        case ListAdd::InvalidDomain:
            editor.entry->setFocus();
            warn(kInvalidDomain);
            return;
        case ListAdd::NothingToAdd: warn(kNothingToAdd); return;
        case ListAdd::Duplicate: warn(editor.duplicate); break;
        case ListAdd::Added:
            editor.list->addItem(to_qstring(entries.back()));
            set_modified(true);
            break;
    }
    editor.entry->clear();
    editor.entry->setFocus();
}

void CompressionWindow::delete_from(const ListEditor& editor) {
    const int row = editor.list->currentRow();
    if (row < 0 || !editor.list->item(row)->isSelected()) {
        warn(editor.not_selected);
        return;
    }
    delete editor.list->takeItem(row);
    // As after a removal nothing is selected.
    editor.list->setCurrentRow(-1);
    set_modified(true);
}

void CompressionWindow::remove_all(const ListEditor& editor) {
    editor.list->clear();
    set_modified(true);
}

}  // namespace console
