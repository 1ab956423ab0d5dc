// The phrase grid phrasegrid of the Content Control window: the phrase list phrases.txt as rows
// of five cells, with the grid's own rules (first free row, renumbering, duplicates without case)
// and the decisions of the window's Add, Delete, Remove All and double click. The window's table
// is its view.
//
// Rows and columns count as the grid's: row 0 is the fixed header row, column 0 the row numbers,
// data rows run from 1 to rows() - 1; the view shows the data rows with row 0 as its header.
// Cells hold 8-bit Windows-1252 text.
//
// phrases.txt: one line per phrase, the phrase then the quarantine, delete and forward fields
// ("1" or "0"), separated by commas, each line ended by CR LF. The format has no quoting, so a
// phrase can hold no comma.
#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Columns of the grid.
enum PhraseColumn : int {
    kSrColumn = 0,
    kPhraseColumn,
    kQuarantColumn,
    kDeleteColumn,
    kForwardColumn,
    kPhraseColumns
};

// Widths of the five columns, twips.
inline constexpr std::array<int, kPhraseColumns> kPhraseColumnTwips = {400, 4120, 825, 660, 825};

// Longest phrase the engine reads back whole: its line reader hands back at most 2,000
// characters as one line, and the three fields take six of them.
inline constexpr std::size_t kMaxPhraseLength = 2000 - 6;

// The action fields of one phrase.
struct PhraseMarks {
    bool quarantine = false;
    bool remove = false;  // the delete field
    bool forward = false;
    bool operator==(const PhraseMarks&) const = default;
};

// The one action "Add " gives a phrase: the selected option button.
enum class PhraseAction { Quarantine, Delete, Forward };

// What "Add " does with a phrase (trimmed) and the action selected.
enum class AddCheck {
    NothingToAdd,   // "Nothing to add!"
    HasComma,       // the format cannot hold it
    TooLong,        // longer than kMaxPhraseLength
    NoAction,       // "No action for phrase selected!"
    AlreadyExists,  // "Phrase already exists!"
    Add,
};

// What "Delete " does with a row.
struct DeletePlan {
    enum Kind {
        NothingToDelete,   // the only data row is free
        NotSelected,       // a free row among several
        InvalidSelection,  // a row the grid does not have
        Ask,               // ask `question`; Yes deletes
        AlignOnly,         // the header row: renumber only
    } kind;
    std::string question;
};

// The phrase and the marks a double click takes out of a row.
struct PhraseEdit {
    std::string phrase;  // trimmed
    PhraseMarks marks;
};

class PhraseGrid : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PhraseGrid(QObject* parent = nullptr);

    int rows() const { return static_cast<int>(cells_.size()); }
    // A cell's text; "" outside the grid.
    const std::string& TextMatrix(int row, int col) const;
    // A data row whose phrase cell, trimmed, is empty.
    bool is_free(int row) const;
    // A cell of columns 2 to 4 whose text, trimmed, is "x".
    bool is_marked(int row, int col) const;
    PhraseMarks marks(int row) const;

    // The grid's operations.
    void initialisegrid();  // the header texts into row 0
    void addphrase(std::string_view line);
    void addtogrid(std::string_view phrase, PhraseMarks marks);
    bool searchgridforduplicates(std::string_view phrase) const;
    void aligngrid();

    // Every cell emptied; the rows stay.
    void clear_cells();
    // Every cell emptied and the grid cut to the header and one free row.
    void reset();
    void remove_row(int row);
    void empty_row(int row);

    // Every line of phrases.txt's bytes (lines end at CR LF, LF or CR; blanks around a line
    // trimmed; empty lines skipped) through addphrase.
    void read_phrases(std::string_view bytes);
    // The bytes of phrases.txt for the grid as it stands: savephrases.
    std::string phrases_text() const;

    // The decisions of the window's commands; the window shows their boxes.
    AddCheck check_add(std::string_view phrase, std::optional<PhraseAction> action) const;
    // Adds a phrase that check_add passed, with its one action.
    void add(std::string_view phrase, PhraseAction action);
    DeletePlan plan_delete(int row) const;
    // Deletes the row that plan_delete asked about and the user confirmed.
    void delete_confirmed(int row);
    // "Remove All" asks only while row 1's phrase cell, untrimmed, is not empty.
    bool can_remove_all() const;
    // The double click on `row`: its phrase and marks, with the row taken out of the grid (or
    // emptied when it is the only data row); nothing for the header row or a row not in the
    // grid.
    std::optional<PhraseEdit> take_for_edit(int row);

    // QAbstractTableModel: the data rows, with row 0 as the horizontal header.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    using Row = std::array<std::string, kPhraseColumns>;

    bool is_data_row(int row) const { return row >= 1 && row < rows(); }
    void set_cell(int row, int col, std::string text);
    void append_row();

    std::vector<Row> cells_;
};

}  // namespace console
