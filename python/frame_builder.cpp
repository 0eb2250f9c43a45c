/*
 * Reads JSON lines with a hand-written recursive parser and files each value, as soon as it is
 * read, under its column and row. add_lines sets the cursor p_ and end_ to one line and calls
 * value, which goes down through object, array and scalar while path_ grows and shrinks with the
 * keys. In a row, column_of turns path_ into a column, and put_text or place stores the value at
 * row_. Gaps are filled when a later value arrives, so columns differ in length until finish evens
 * them out. A reader that returns false ends the parse, and the rows stored before it stay.
 */
#include "python/frame_builder.h"

#include <cstring>
#include <functional>

#include "python/json_text.h"

namespace velmo_python {

namespace {

// Appends cp as one to four bytes of UTF-8: 0xE9 gives C3 A9. Surrogates are not refused, so a
// lone 0xD800 gives ED A0 80, which a strict UTF-8 decoder rejects.
void append_utf8(std::uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads exactly n decimal digits; a sign or a space fails too, and *out is then left as it was.
// The caller has to make sure that n bytes are there.
bool digits(const char* p, int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // The year is counted from March, so that a leap day is the last day of its year and the month
    // lengths follow one formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    // Division rounds toward zero, so a negative year is first moved down by 399 to land in the
    // era below it; yoe then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "2023-11-14T22:13:20Z" as nanoseconds since 1970, as the records write times.
bool utc_nanoseconds(std::string_view t, std::int64_t* out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The size is tested first, since the fixed positions after it are read without a further
    // check. A second of 60 is let through for leap seconds and comes out as the first second of
    // the next minute.
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != 'Z' || !digits(t.data(), 4, &y) || !digits(t.data() + 5, 2, &mo) || !digits(t.data() + 8, 2, &d) ||
        !digits(t.data() + 11, 2, &h) || !digits(t.data() + 14, 2, &mi) || !digits(t.data() + 17, 2, &s) ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
        return false;
    }
    // The example above gives 1700000000 seconds here, and 1700000000000000000 once scaled.
    const std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    *out = seconds * 1000000000;
    return true;
}

// Stores a value at `row`, keeping values and missing equally long. With one value held and row 3,
// rows 1 and 2 are added as missing before the value is pushed. A row that is already there is
// overwritten, so the last of two values for one key wins.
template <class V>
void place(std::vector<V>* values, std::vector<std::uint8_t>* missing, std::size_t row, V value) {
    if (values->size() < row) {
        values->resize(row, V{});
        missing->resize(row, 1);
    }
    if (values->size() == row) {
        values->push_back(value);
        missing->push_back(0);
    } else {
        (*values)[row] = value;
        (*missing)[row] = 0;
    }
}

}  // namespace

// Looks a text up by linear probing and adds it at the first free slot. The search ends because
// the growth before it leaves at least half of the slots free.
std::int32_t UniqueTexts::number_of(std::string_view text) {
    // Room is made for one more text before it is known to be new: 16 slots take eight texts, and
    // the call after that doubles them. An empty table grows here too, so the mask below is never
    // taken from a size of zero.
    if (2 * (ends_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::int32_t slot = slots_[at];
        if (slot == 0) {
            const auto number = static_cast<std::int32_t>(ends_.size());
            bytes_.append(text);
            ends_.push_back(bytes_.size());
            hashes_.push_back(hash);
            slots_[at] = number + 1;
            return number;
        }
        const auto n = static_cast<std::size_t>(slot - 1);
        // The stored hash is compared first, so that the bytes are read only when the hashes
        // agree; equal hashes alone do not prove equal texts.
        if (hashes_[n] == hash && this->text(n) == text) return slot - 1;
    }
}

// Places each number again from its stored hash, without reading the texts. No comparison is
// needed, since the numbered texts are all different. The size has to stay a power of two for the
// mask to work.
void UniqueTexts::grow() {
    const std::size_t size = slots_.empty() ? 16 : 2 * slots_.size();
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t n = 0; n < hashes_.size(); ++n) {
        std::size_t at = hashes_[n] & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = static_cast<std::int32_t>(n + 1);
    }
}

// Swapping with empty temporaries gives the memory back, which the containers' own clear() need
// not do. The object can be used again afterwards and numbers from 0.
void UniqueTexts::clear() {
    std::string().swap(bytes_);
    std::vector<std::size_t>().swap(ends_);
    std::vector<std::int32_t>().swap(slots_);
    std::vector<std::uint64_t>().swap(hashes_);
}

// Counts only the array that the kind fills, since the others stay empty. Before finish this can
// be less than the builder's row count.
std::size_t FrameColumn::rows() const {
    switch (kind) {
        case KIND_BOOLEAN:
            return flags.size();
        case KIND_STRING:
        case KIND_CATEGORY:
            return codes.size();
        default:
            return numbers.size();
    }
}

// A name listed twice in the layout keeps its first kind, as emplace does not replace.
FrameBuilder::FrameBuilder(FrameLayout layout) : layout_(std::move(layout)) {
    for (const auto& [name, kind] : layout_.columns) kinds_.emplace(name, kind);
    table_ = !layout_.lists.empty();
}

// Keeps the first message only, so a caller further up can fail again without hiding the cause. A
// string that is not empty on entry is left as it is. The result is false, so that callers can
// return it directly.
bool FrameBuilder::fail(const char* what) {
    if (problem_ != nullptr && problem_->empty()) {
        *problem_ = std::string(what) + (path_.empty() ? std::string() : " at " + path_) + " in record " +
                    std::to_string(rows_);
    }
    return false;
}

// Takes one step in order_ per call, so it has to be called once for each value of a row, in the
// order read. A wrong guess costs only a lookup by name and corrects the entry for the next row. A
// name without a column is kept as -1 and looked up by name each time.
int FrameBuilder::column_of(const std::string& name) {
    const std::size_t at = order_at_++;
    if (at < order_.size() && order_[at] >= 0 && columns_[static_cast<std::size_t>(order_[at])].name == name) {
        return order_[at];
    }
    const int column = column_named(name);
    if (at >= order_.size()) order_.resize(at + 1, -1);
    order_[at] = column;
    return column;
}

int FrameBuilder::column_named(const std::string& name) {
    const auto known = by_name_.find(name);
    if (known != by_name_.end()) return known->second;
    int column = -1;
    bool found = false;
    ColumnKind kind = KIND_STRING;
    const auto exact = kinds_.find(name);
    if (exact != kinds_.end()) {
        kind = exact->second;
        found = true;
    } else {
        for (const auto& [prefix, prefix_kind] : layout_.prefixes) {
            // The rest of the name has to be a single key: with the prefix "a.", "a.b" matches,
            // but "a." and "a.b.c" do not. The first prefix that fits decides the kind.
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                name.find('.', prefix.size()) == std::string::npos) {
                kind = prefix_kind;
                found = true;
                break;
            }
        }
    }
    if (found) {
        column = static_cast<int>(columns_.size());
        columns_.emplace_back();
        columns_.back().name = name;
        columns_.back().kind = kind;
        // text_column_ has to grow together with columns_, as both are indexed by the column's
        // number.
        text_column_.push_back(-1);
    }
    // Entered before the recursion below, so that a text column leading back to this name finds it
    // instead of making it again. Names without a column are entered too, as -1, which spares the
    // search through the prefixes next time.
    by_name_.emplace(name, column);
    if (found) {
        // The column of its texts comes right after it, as in the CSV tables.
        for (const auto& [id_name, text_name] : layout_.text_columns) {
            if (id_name == name) {
                const int texts = column_named(text_name);
                // Set by index after the call, because making the second column can move the
                // elements of columns_ and text_column_.
                text_column_[static_cast<std::size_t>(column)] = texts;
            }
        }
    }
    return column;
}

// The text has to stay in place during the call, since keys and values are views into it. Empty
// input succeeds and adds nothing; an empty line fails as a record cut short.
bool FrameBuilder::add_lines(const char* text, std::size_t size, std::string* problem) {
    problem_ = problem;
    const char* end = text + size;
    while (text < end) {
        const auto* nl = static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
        if (nl == nullptr) return fail("a record without its newline");
        p_ = text;
        end_ = nl;
        path_.clear();
        record_path_.clear();
        order_at_ = 0;
        // Without lists the whole record is one row, so it is opened here. For a table the rows
        // are opened in list_rows, and values outside them reach no column.
        if (!table_) {
            row_ = rows_++;
            in_row_ = true;
        }
        if (!value(0)) return false;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\r' || *p_ == '\t')) ++p_;
        if (p_ != end_) return fail("text after the record");
        in_row_ = false;
        text = nl + 1;
    }
    return true;
}

// Reads one value at p_ and leaves p_ just after it. The record itself has depth 0, and the limit
// keeps deep nesting from using up the stack.
bool FrameBuilder::value(int depth) {
    if (depth > MAX_JSON_DEPTH) return fail("nesting too deep");
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    if (p_ >= end_) return fail("a record cut short");
    const char c = *p_;
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    return scalar(c);
}

// Steps over the comma before a list's or an object's next item, or over
// `close` when it ends there instead (*closed).
bool FrameBuilder::next_item(bool first, char close, bool* closed) {
    while (p_ < end_ && *p_ == ' ') ++p_;
    if (p_ < end_ && *p_ == close) {
        ++p_;
        *closed = true;
        return true;
    }
    if (!first) {
        if (p_ >= end_ || *p_ != ',') {
            return fail(close == '}' ? "no comma between an object's members" : "no comma between a list's items");
        }
        ++p_;
        while (p_ < end_ && *p_ == ' ') ++p_;
    }
    *closed = false;
    return true;
}

// A member's key and the colon after it.
bool FrameBuilder::member_key(std::string_view* key) {
    // The key may be a view into text_, which the next string with an escape overwrites, so
    // callers have to use it before they read the value.
    if (p_ >= end_ || *p_ != '"' || !string_view_token(key)) return fail("no key");
    while (p_ < end_ && *p_ == ' ') ++p_;
    if (p_ >= end_ || *p_ != ':') return fail("no colon after a key");
    ++p_;
    return true;
}

bool FrameBuilder::object(int depth) {
    ++p_;  // '{'
    const std::size_t base = path_.size();
    std::string_view key;
    for (bool first = true;; first = false) {
        bool closed = false;
        if (!next_item(first, '}', &closed)) return false;
        if (closed) return true;
        if (!member_key(&key)) return false;
        // No dot goes before a key when the path is empty: "b" within "a" gives "a.b", while a key
        // of the record itself stays "a". The path is cut back to base after each value, so that
        // siblings do not pile up.
        if (base != 0) path_.push_back('.');
        path_.append(key);
        if (!value(depth + 1)) return false;
        path_.resize(base);
    }
}

bool FrameBuilder::array(int depth) {
    // Lists are matched only outside a row, so a list nested in a row never opens rows of its own.
    // Its position in layout_.lists also picks its label.
    if (table_ && !in_row_) {
        for (std::size_t list = 0; list < layout_.lists.size(); ++list) {
            if (path_ != layout_.lists[list]) continue;
            return layout_.inner.empty() ? list_rows(depth, list) : outer_items(depth, list);
        }
    }
    const int column = in_row_ ? column_of(path_) : -1;
    if (column < 0 || columns_[static_cast<std::size_t>(column)].kind != KIND_CATEGORY) return skip_value(depth);
    // A list of names: one text, joined by "|" as the CSV tables join them.
    ++p_;  // '['
    joined_.clear();
    bool empty = true;
    for (bool first = true;; first = false) {
        bool closed = false;
        if (!next_item(first, ']', &closed)) return false;
        if (closed) break;
        std::string_view name;
        if (p_ >= end_ || *p_ != '"' || !string_view_token(&name)) {
            return fail("a list of names holds a value that is no text");
        }
        if (!first) joined_.push_back('|');
        joined_.append(name);
        empty = false;
    }
    // No names (no flag set) is a missing value, as in the CSV tables.
    return empty || put_text(column, joined_);
}

// Makes one row of each item. The columns common to all rows are asked for before the item's own
// keys, which puts them first in the frame. A nested call from outer_items works the same way, as
// the path is saved and restored.
bool FrameBuilder::list_rows(int depth, std::size_t list) {
    ++p_;  // '['
    const std::string saved = path_;
    for (std::size_t index = 0;; ++index) {
        bool closed = false;
        if (!next_item(index == 0, ']', &closed)) return false;
        if (closed) break;
        row_ = rows_++;
        in_row_ = true;
        order_at_ = 0;
        path_ = "path";
        const int path_column = column_of(path_);
        if (!layout_.label_column.empty()) {
            path_ = layout_.label_column;
            const int label_column = column_of(path_);
            if (label_column >= 0 && list < layout_.labels.size() &&
                !put_text(label_column, layout_.labels[list])) {
                return false;
            }
        }
        for (const auto& outer : layout_.outer) {
            path_ = outer.second;
            column_of(path_);  // filled once the item is read
        }
        path_ = "index";
        const int index_column = column_of(path_);
        // The item's keys are named from the item itself, without the list's key before them.
        path_.clear();
        // This is the path as read so far, so the record has to name "path" ahead of its lists.
        if (path_column >= 0 && !put_text(path_column, record_path_)) return false;
        if (index_column >= 0) {
            FrameColumn& c = columns_[static_cast<std::size_t>(index_column)];
            // The index starts at 0 again for each list, and so for each item's inner list too.
            place<std::uint64_t>(&c.numbers, &c.missing, row_, index);
        }
        if (!value(depth + 1)) return false;
        in_row_ = false;
    }
    path_ = saved;
    return true;
}

// The items of a list each holding a list of rows (layout_.inner): the
// rows, and then the item's values of layout_.outer put in each of them,
// whatever the order of the item's keys.
bool FrameBuilder::outer_items(int depth, std::size_t list) {
    ++p_;  // '['
    const std::string saved = path_;
    for (bool first_item = true;; first_item = false) {
        bool item_closed = false;
        if (!next_item(first_item, ']', &item_closed)) return false;
        if (item_closed) break;
        if (p_ >= end_ || *p_ != '{') return fail("a list's item that is no object");
        ++p_;
        // Rows from here up to rows_ belong to this item: if it is 5 and the inner list adds
        // three, rows 5, 6 and 7 get the outer values. An item without rows stores none.
        const std::size_t first_row = rows_;
        outer_texts_.assign(layout_.outer.size(), std::string());
        std::vector<bool> outer_found(layout_.outer.size(), false);
        std::string_view key;
        for (bool first = true;; first = false) {
            bool closed = false;
            if (!next_item(first, '}', &closed)) return false;
            if (closed) break;
            if (!member_key(&key)) return false;
            while (p_ < end_ && *p_ == ' ') ++p_;
            std::size_t outer = 0;
            while (outer < layout_.outer.size() && layout_.outer[outer].first != key) ++outer;
            if (key == layout_.inner && p_ < end_ && *p_ == '[') {
                // The item is one level below the list and its values are two, hence depth + 2.
                if (!list_rows(depth + 2, list)) return false;
            } else if (outer < layout_.outer.size() && p_ < end_ && *p_ == '"') {
                std::string_view text;
                if (!string_view_token(&text)) return fail("a bad string");
                // Copied, because the view may lie in text_ and has to outlast the keys still to
                // come.
                outer_texts_[outer] = text;
                outer_found[outer] = true;
            } else if (!skip_value(depth + 2)) {
                return false;
            }
        }
        for (std::size_t outer = 0; outer < layout_.outer.size(); ++outer) {
            if (!outer_found[outer]) continue;
            // Not column_of, which would move order_at_ on and upset the guesses for the next row.
            const int column = column_named(layout_.outer[outer].second);
            for (std::size_t row = first_row; column >= 0 && row < rows_; ++row) {
                row_ = row;
                if (!put_text(column, outer_texts_[outer])) return false;
            }
        }
    }
    path_ = saved;
    return true;
}

bool FrameBuilder::skip_value(int depth) {
    if (depth > MAX_JSON_DEPTH) return fail("nesting too deep");
    while (p_ < end_ && *p_ == ' ') ++p_;
    if (p_ >= end_) return fail("a record cut short");
    if (*p_ == '"') return string_token(&text_) || fail("a bad string");
    if (*p_ != '{' && *p_ != '[') {
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ') ++p_;
        return true;
    }
    // A list or an object that no column holds (the sections of the images
    // table): passed over by its brackets and strings alone, as the scan
    // wrote it whole.
    int open = 0;
    // One counter serves both kinds of bracket, counted from this value on. Strings are stepped
    // over whole, so that a bracket inside one does not count.
    while (p_ < end_) {
        const char c = *p_++;
        if (c == '"') {
            for (;;) {
                const auto* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
                if (q == nullptr) return fail("a bad string");
                const char* escapes = q;  // the backslashes before it: an odd number escapes it
                while (escapes > p_ && escapes[-1] == '\\') --escapes;
                p_ = q + 1;
                // An even number of backslashes only escape each other, so the quote ends the
                // string; after an odd number it belongs to the text and the search goes on.
                if ((q - escapes) % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            if (++open > MAX_JSON_DEPTH) return fail("nesting too deep");
        } else if (c == '}' || c == ']') {
            if (--open == 0) return true;
        }
    }
    return fail("a record cut short");
}

// The result points into the line, or into text_ when there is an escape; that second kind lasts
// only until text_ is next written.
bool FrameBuilder::string_view_token(std::string_view* out) {
    // Most texts hold no escape: they are read where they lie.
    const char* from = p_ + 1;
    const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
    if (quote != nullptr && std::memchr(from, '\\', static_cast<std::size_t>(quote - from)) == nullptr) {
        *out = std::string_view(from, static_cast<std::size_t>(quote - from));
        p_ = quote + 1;
        return true;
    }
    if (!string_token(&text_)) return false;
    *out = text_;
    return true;
}

// Decodes a string with its escapes. `run` marks the first byte not copied yet, so plain stretches
// are appended in one piece and not byte by byte.
bool FrameBuilder::string_token(std::string* out) {
    ++p_;  // '"'
    out->clear();
    const char* run = p_;
    while (p_ < end_) {
        const char c = *p_;
        if (c == '"') {
            out->append(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            return true;
        }
        if (c != '\\') {
            ++p_;
            continue;
        }
        out->append(run, static_cast<std::size_t>(p_ - run));
        if (end_ - p_ < 2) return false;
        const char e = p_[1];
        p_ += 2;
        switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(p_, end_, &cp)) return false;
                p_ += 4;
                std::uint32_t low = 0;
                // A high surrogate takes the next escape with it only if that is a low one: D83D
                // and DE00 join to 0x1F600. Otherwise p_ stays before the second escape, which is
                // then read on its own.
                if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' &&
                    hex4(p_ + 2, end_, &low) && low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p_ += 6;
                }
                append_utf8(cp, out);  // a lone surrogate as its three bytes, as "surrogatepass" reads them
                break;
            }
            default:
                return false;
        }
        run = p_;
    }
    return false;
}

// Stores text in row_ of a column. Text columns have no `missing` array: skipped rows get the code
// -1 instead. The column has to be a valid index, so callers rule out -1 first.
bool FrameBuilder::put_text(int column, std::string_view text) {
    FrameColumn& c = columns_[static_cast<std::size_t>(column)];
    if (c.kind == KIND_DATETIME) {
        std::int64_t ns = 0;
        if (!utc_nanoseconds(text, &ns)) return fail("a time stamp that is not one");
        place<std::uint64_t>(&c.numbers, &c.missing, row_, static_cast<std::uint64_t>(ns));
        return true;
    }
    if (c.kind != KIND_STRING && c.kind != KIND_CATEGORY) return fail("text where the schema has none");
    const std::int32_t number = c.texts.number_of(text);
    if (c.codes.size() < row_) c.codes.resize(row_, -1);
    if (c.codes.size() == row_) {
        c.codes.push_back(number);
    } else {
        c.codes[row_] = number;
    }
    return true;
}

bool FrameBuilder::scalar(char first) {
    const bool capture_path = table_ && !in_row_ && path_ == "path";
    // Asked for before the value is looked at, so that even a null makes the column and keeps its
    // place in the order.
    const int column = in_row_ ? column_of(path_) : -1;
    if (first == '"') {
        std::string_view text;
        if (!string_view_token(&text)) return fail("a bad string");
        if (capture_path) record_path_ = text;
        if (column >= 0 && text_column_[static_cast<std::size_t>(column)] >= 0) {
            // Text goes to the paired column and a number to the column itself, so the one not
            // used stays missing in this row.
            return put_text(text_column_[static_cast<std::size_t>(column)], text);
        }
        return column < 0 || put_text(column, text);
    }
    const char* start = p_;
    while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ') ++p_;
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));
    if (token == "null") return true;  // the column is there; its value is missing
    if (column < 0) return true;
    FrameColumn& c = columns_[static_cast<std::size_t>(column)];
    if (token == "true" || token == "false") {
        if (c.kind != KIND_BOOLEAN) return fail("true or false where the schema has no boolean");
        place<std::uint8_t>(&c.flags, &c.missing, row_, token == "true" ? 1 : 0);
        return true;
    }
    const bool negative = !token.empty() && token[0] == '-';
    std::uint64_t v = 0;
    const std::size_t from = negative ? 1 : 0;
    if (token.size() == from) return fail("a bad value");
    for (std::size_t i = from; i < token.size(); ++i) {
        const char d = token[i];
        if (d < '0' || d > '9') return fail("a number that is not an integer");
        const auto digit = static_cast<std::uint64_t>(d - '0');
        // Tested before multiplying, as the product would wrap. With v at 1844674407370955161, a
        // digit of 5 still fits and gives the largest 64-bit value, while 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return fail("an integer beyond 64 bits");
        v = v * 10 + digit;
    }
    if (c.kind == KIND_UINT) {
        // "-0" passes and is stored as 0.
        if (negative && v != 0) return fail("a negative integer where the schema has none");
        place<std::uint64_t>(&c.numbers, &c.missing, row_, v);
        return true;
    }
    if (c.kind == KIND_INT) {
        // The negative side reaches one further, to 2^63, as two's complement does.
        if (v > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) {
            return fail("an integer beyond 64 signed bits");
        }
        // Unsigned subtraction wraps by definition: for -1 it gives all bits set, which reads as
        // -1 in a signed array.
        place<std::uint64_t>(&c.numbers, &c.missing, row_, negative ? 0 - v : v);
        return true;
    }
    return fail("a number where the schema has none");
}

// Pads each column to rows_ with missing values, for the rows after its last value; a column that
// met only nulls becomes missing throughout. The columns still belong to the builder, so the
// reference is valid only as long as it is.
std::vector<FrameColumn>& FrameBuilder::finish() {
    for (FrameColumn& c : columns_) {
        switch (c.kind) {
            case KIND_BOOLEAN:
                c.flags.resize(rows_, 0);
                c.missing.resize(rows_, 1);
                break;
            case KIND_STRING:
            case KIND_CATEGORY:
                c.codes.resize(rows_, -1);
                break;
            default:
                c.numbers.resize(rows_, 0);
                c.missing.resize(rows_, 1);
                break;
        }
    }
    return columns_;
}

}  // namespace velmo_python
