#pragma once

// The columns of a data frame, made from a scan's JSON lines as they come:
// a value of each record goes straight into its column's array, named as
// pandas.json_normalize names it (keys joined by "."), and no object is made
// per record. Needs no interpreter: the scan's thread builds the columns
// without the interpreter's lock, and the module hands the arrays over at
// the end (frame_objects.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmo_python {

// How a column's values are held, as the schema types them
// (make_frame_columns.py names them).
enum ColumnKind : unsigned char {
    KIND_UINT,      // integers of at least 0: numbers, with missing
    KIND_INT,       // any integer: numbers (two's complement), with missing
    KIND_BOOLEAN,   // flags (0 or 1), with missing
    KIND_DATETIME,  // a UTC time stamp: nanoseconds since 1970 in numbers, with missing
    KIND_STRING,    // text: codes into texts, -1 for a missing value
    KIND_CATEGORY,  // a name, or a list of names joined by "|" (none: missing): as KIND_STRING
};

// Bytes of text each kept once, numbered in the order first met.
class UniqueTexts {
public:
    // The number of `text`, given it when it is new.
    std::int32_t number_of(std::string_view text);
    std::size_t size() const { return ends_.size(); }
    std::string_view text(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    void clear();

private:
    void grow();

    std::string bytes_;
    std::vector<std::size_t> ends_;
    // Open addressing: the number of a text plus one (0: free), placed by a
    // hash of its bytes; a power of two of slots, at most half of them used.
    std::vector<std::int32_t> slots_;
    std::vector<std::uint64_t> hashes_;  // by number
};

struct FrameColumn {
    std::string name;
    ColumnKind kind = KIND_STRING;
    std::vector<std::uint64_t> numbers;  // KIND_UINT, KIND_INT, KIND_DATETIME
    std::vector<std::uint8_t> flags;     // KIND_BOOLEAN
    std::vector<std::uint8_t> missing;   // the number kinds and KIND_BOOLEAN: 1 where there is no value
    std::vector<std::int32_t> codes;     // KIND_STRING, KIND_CATEGORY
    UniqueTexts texts;

    std::size_t rows() const;
};

// What a table is made of: the lists in the record that hold its rows
// (none: a row per record), and the kinds of its columns by name, or by
// the prefix of an object whose keys the file chooses.
struct FrameLayout {
    std::vector<std::string> lists;
    // With `inner`, each item of a list holds a list of rows under that key
    // (a DLL's functions), and the item's own values named in `outer` are
    // columns of each of them (key, column).
    std::string inner;
    std::vector<std::pair<std::string, std::string>> outer;
    // The column that names the list of each row (`labels`, one a list), if any.
    std::string label_column;
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, ColumnKind>> columns;
    std::vector<std::pair<std::string, ColumnKind>> prefixes;
    // A value that is an ID or a name: its text goes to the second column.
    std::vector<std::pair<std::string, std::string>> text_columns;
};

class FrameBuilder {
public:
    explicit FrameBuilder(FrameLayout layout);

    // Adds the rows of whole JSON lines (each ending in "\n"), as velmo-scan
    // writes them. False when one cannot be read so, or holds a value its
    // column's kind does not take; `problem` says where.
    bool add_lines(const char* text, std::size_t size, std::string* problem);

    std::size_t rows() const { return rows_; }

    // The columns in the order first met, each of rows() values.
    std::vector<FrameColumn>& finish();

private:
    // Most records name the same keys in the same order: the column of the
    // n-th value of the last record is tried first.
    int column_of(const std::string& name);
    // The column of a name, made when first met (-1: none).
    int column_named(const std::string& name);
    bool value(int depth);
    bool next_item(bool first, char close, bool* closed);
    bool member_key(std::string_view* key);
    bool object(int depth);
    bool array(int depth);
    bool list_rows(int depth, std::size_t list);
    bool outer_items(int depth, std::size_t list);
    bool skip_value(int depth);
    bool string_token(std::string* out);
    bool string_view_token(std::string_view* out);
    bool scalar(char first);
    bool put_text(int column, std::string_view text);
    bool fail(const char* what);
    void start_row(std::size_t row);

    FrameLayout layout_;
    std::unordered_map<std::string, ColumnKind> kinds_;
    std::unordered_map<std::string, int> by_name_;  // -1: no column
    std::vector<FrameColumn> columns_;
    std::vector<int> text_column_;  // by column: the column of its texts, or -1
    std::vector<int> order_;  // the columns of the last record's values in turn
    std::size_t order_at_ = 0;
    std::size_t rows_ = 0;
    std::size_t row_ = 0;  // the row being filled
    bool table_ = false;   // rows from layout_.lists, not one per record
    bool in_row_ = false;  // within a row of the table (or a record of the images table)
    std::size_t item_ = 0;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::string path_;         // the key of the value being read, joined by "."
    std::string record_path_;  // the record's "path", for the rows of a table
    std::vector<std::string> outer_texts_;  // the values of layout_.outer of the item being read
    std::string text_;
    std::string joined_;
    std::string* problem_ = nullptr;
};

}  // namespace velmo_python
