/*
 * Table model for phrase rules. cells_ holds rows of text with row 0 as the header and data from
 * row 1, so model row r is cells_ row r+1 and headerData reads row 0. read_phrases splits bytes
 * into lines, addphrase parses each "phrase,q,d,f" line, and addtogrid places the phrase in the
 * first free row, appending a row when there is none. phrases_text writes the same format back.
 * Delete and edit go through plan_delete, delete_confirmed and take_for_edit, which keep one data
 * row and renumber the Sr. column through aligngrid.
 */
#include "console/phrase_grid.h"

#include <QGuiApplication>
#include <QPalette>

#include "console/editini.h"
#include "platform/names.h"
#include "platform/qt/text.h"

namespace console {

namespace {

// Rows of a fresh grid: the header and one free row.
constexpr int kFreshRows = 2;

constexpr std::array<std::string_view, kPhraseColumns> kHeaders = {"Sr.", "Phrase Text", "Quarant",
                                                                   "Delete", "Forward"};

// The mark of each action column, placed under its header.
constexpr std::string_view kQuarantMark = "     x";
// The leading blanks only place the mark under its header; is_marked trims them, so only the "x"
// counts.
constexpr std::string_view kDeleteMark = "   x";
constexpr std::string_view kForwardMark = "    x";

// plan_delete inserts the untrimmed phrase cell, which holds the leading blank addtogrid adds.
constexpr std::string_view kDeleteQuestion = "Do you wish to delete the phrase ";
constexpr std::string_view kDeleteQuestionEnd = " ?";

// A static empty string, so TextMatrix can return a reference that stays valid for out-of-range
// cells.
const std::string kNoCell;

// The fields after a line's first comma, split at the commas that follow.
std::vector<std::string_view> fields_of(std::string_view rest) {
    // Example: "1,,0" gives "1", "" and "0"; a trailing comma gives an empty last field.
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = rest.find(',');
        fields.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        rest.remove_prefix(comma + 1);
    }
}

bool field_on(const std::vector<std::string_view>& fields, std::size_t i) {
    // A missing field counts as off; " 1 " is on, while "01" and "x" are off.
    return i < fields.size() && trimmed(fields[i]) == "1";
}

}  // namespace

// Starts as the header row and one free row, all empty until initialisegrid fills the header.
PhraseGrid::PhraseGrid(QObject* parent) : QAbstractTableModel(parent), cells_(kFreshRows) {}

const std::string& PhraseGrid::TextMatrix(int row, int col) const {
    if (row < 0 || row >= rows() || col < 0 || col >= kPhraseColumns) return kNoCell;
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

bool PhraseGrid::is_free(int row) const { return trimmed(TextMatrix(row, kPhraseColumn)).empty(); }

bool PhraseGrid::is_marked(int row, int col) const { return trimmed(TextMatrix(row, col)) == "x"; }

PhraseMarks PhraseGrid::marks(int row) const {
    return {is_marked(row, kQuarantColumn), is_marked(row, kDeleteColumn),
            is_marked(row, kForwardColumn)};
}

// No bounds check, so callers pass only existing cells; row 0 is reported as a header change and
// any other row one model row up.
void PhraseGrid::set_cell(int row, int col, std::string text) {
    cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = std::move(text);
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
        const QModelIndex at = index(row - 1, col);
        emit dataChanged(at, at);
    }
}

void PhraseGrid::append_row() {
    // Before the new row is added the model shows rows()-1 rows, which is also the index the new
    // row takes: with 2 stored rows it becomes model row 1.
    beginInsertRows({}, rows() - 1, rows() - 1);
    cells_.emplace_back();
    endInsertRows();
}

void PhraseGrid::initialisegrid() {
    for (int col = 0; col < kPhraseColumns; ++col)
        set_cell(0, col, std::string(kHeaders[static_cast<std::size_t>(col)]));
}

void PhraseGrid::addphrase(std::string_view line) {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) return;
    const std::string_view phrase = line.substr(0, comma);
    const std::string_view rest = line.substr(comma + 1);
    // A line without fields, or without a phrase, names nothing the engine acts on; a phrase
    // that is only blanks would also leave its marks in a row the next line fills.
    if (rest.empty() || trimmed(phrase).empty()) return;
    const auto fields = fields_of(rest);
    addtogrid(phrase, {field_on(fields, 0), field_on(fields, 1), field_on(fields, 2)});
}

void PhraseGrid::addtogrid(std::string_view phrase, PhraseMarks marks) {
    // Starts at 1 to skip the header; the first row with a blank phrase is reused and its Sr. cell
    // gets the row index.
    int target = 1;
    while (target < rows() && !is_free(target)) ++target;
    if (target == rows()) append_row();
    set_cell(target, kSrColumn, std::to_string(target));
    // The phrase is stored with a leading blank; readers trim it.
    set_cell(target, kPhraseColumn, " " + std::string(phrase));
    if (marks.quarantine) set_cell(target, kQuarantColumn, std::string(kQuarantMark));
    if (marks.remove) set_cell(target, kDeleteColumn, std::string(kDeleteMark));
    if (marks.forward) set_cell(target, kForwardColumn, std::string(kForwardMark));
}

bool PhraseGrid::searchgridforduplicates(std::string_view phrase) const {
    // Case is ignored through to_lower_ansi, and cells are trimmed before comparing.
    const std::string wanted = platform::to_lower_ansi(phrase);
    for (int row = 1; row < rows(); ++row)
        if (platform::to_lower_ansi(trimmed(TextMatrix(row, kPhraseColumn))) == wanted) return true;
    return false;
}

void PhraseGrid::aligngrid() {
    // Renumbers after a removal so each used row's Sr. cell matches its row index again.
    for (int row = 1; row < rows(); ++row)
        if (!is_free(row)) set_cell(row, kSrColumn, std::to_string(row));
}

// Keeps the row count but empties every cell, the header included.
void PhraseGrid::clear_cells() {
    beginResetModel();
    for (Row& row : cells_) row = Row{};
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, kPhraseColumns - 1);
}

// Back to the header row and one free row, the header left empty.
void PhraseGrid::reset() {
    beginResetModel();
    cells_.assign(kFreshRows, Row{});
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, kPhraseColumns - 1);
}

void PhraseGrid::remove_row(int row) {
    if (!is_data_row(row)) return;
    // The model index is one less than the stored row, because the header row is not a model row.
    beginRemoveRows({}, row - 1, row - 1);
    cells_.erase(cells_.begin() + row);
    endRemoveRows();
}

void PhraseGrid::empty_row(int row) {
    if (!is_data_row(row)) return;
    for (int col = 0; col < kPhraseColumns; ++col) set_cell(row, col, {});
}

void PhraseGrid::read_phrases(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find_first_of("\r\n");
        const std::string line = trimmed(bytes.substr(0, end));
        if (!line.empty()) addphrase(line);
        if (end == std::string_view::npos) break;
        // A CR followed by LF is one break, a lone CR or LF is one break; "\n\r" makes two, and
        // the empty line between them is skipped.
        const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
        bytes.remove_prefix(end + (crlf ? 2 : 1));
    }
}

std::string PhraseGrid::phrases_text() const {
    std::string out;
    for (int row = 1; row < rows(); ++row) {
        // Example: a row " spam" marked only for Delete writes "spam,0,1,0" and CRLF; rows with a
        // blank phrase are left out.
        const std::string phrase = trimmed(TextMatrix(row, kPhraseColumn));
        if (phrase.empty()) continue;
        out += phrase;
        for (int col : {kQuarantColumn, kDeleteColumn, kForwardColumn})
            out += is_marked(row, col) ? ",1" : ",0";
        out += "\r\n";
    }
    return out;
}

AddCheck PhraseGrid::check_add(std::string_view phrase, std::optional<PhraseAction> action) const {
    // The order decides which reason is reported: "a,b" with no action is HasComma. A comma is
    // refused because it would split the phrase into fields when read back.
    if (phrase.empty()) return AddCheck::NothingToAdd;
    if (phrase.find(',') != std::string_view::npos) return AddCheck::HasComma;
    if (phrase.size() > kMaxPhraseLength) return AddCheck::TooLong;
    if (!action) return AddCheck::NoAction;
    if (searchgridforduplicates(phrase)) return AddCheck::AlreadyExists;
    return AddCheck::Add;
}

void PhraseGrid::add(std::string_view phrase, PhraseAction action) {
    addtogrid(phrase, {action == PhraseAction::Quarantine, action == PhraseAction::Delete,
                       action == PhraseAction::Forward});
}

DeletePlan PhraseGrid::plan_delete(int row) const {
    // Out of range is InvalidSelection; a blank data row is NothingToDelete when it is the only
    // one, otherwise NotSelected; a row is_data_row rejects only gets renumbered.
    if (row < 0 || row >= rows()) return {DeletePlan::InvalidSelection, {}};
    const bool only_row = rows() == kFreshRows && row == 1;
    if (is_data_row(row) && is_free(row))
        return {only_row ? DeletePlan::NothingToDelete : DeletePlan::NotSelected, {}};
    if (!is_data_row(row)) return {DeletePlan::AlignOnly, {}};
    return {DeletePlan::Ask, std::string(kDeleteQuestion) + TextMatrix(row, kPhraseColumn) +
                                 std::string(kDeleteQuestionEnd)};
}

void PhraseGrid::delete_confirmed(int row) {
    // The only data row is emptied rather than removed, so the grid always keeps one row to type
    // into.
    if (rows() == kFreshRows && row == 1) {
        empty_row(row);  // the grid keeps its one data row; no renumbering
        return;
    }
    remove_row(row);
    aligngrid();
}

// Looks at row 1's phrase cell untrimmed, so a cell holding only blanks still counts as filled.
bool PhraseGrid::can_remove_all() const { return !TextMatrix(1, kPhraseColumn).empty(); }

std::optional<PhraseEdit> PhraseGrid::take_for_edit(int row) {
    if (!is_data_row(row)) return std::nullopt;
    // The phrase and marks are taken before the row is removed or emptied, so the caller can put
    // them back through add.
    PhraseEdit edit{trimmed(TextMatrix(row, kPhraseColumn)), marks(row)};
    if (rows() > kFreshRows) {
        remove_row(row);
        aligngrid();
    } else {
        empty_row(row);
    }
    return edit;
}

int PhraseGrid::rowCount(const QModelIndex& parent) const {
    // The header row is not a model row; it is shown through headerData.
    return parent.isValid() ? 0 : rows() - 1;
}

int PhraseGrid::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kPhraseColumns;
}

QVariant PhraseGrid::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole)
        return platform::qt::to_qstring(TextMatrix(index.row() + 1, index.column()));
    // Column 0 is fixed, as the header row is.
    if (role == Qt::BackgroundRole && index.column() == kSrColumn)
        return QGuiApplication::palette().button();
    return {};
}

QVariant PhraseGrid::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return platform::qt::to_qstring(TextMatrix(0, section));
}

}  // namespace console
