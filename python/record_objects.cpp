/*
 * Makes Python objects of JSON lines in one pass over the bytes. append_lines calls
 * next_line_object line by line, and value picks the reader for what stands at p_, with object and
 * array calling value again for their members. The readers share the cursor p_ and end_ and fail
 * in one way: null with left_ set sends the whole line to json.loads, null without it means a
 * Python exception is set. Keys and short strings come from two SharedStrings tables that hold
 * references of their own. Callers, and whoever destroys these objects, must hold the
 * interpreter's lock.
 */
#include "python/record_objects.h"

#include <cstdint>
#include <cstring>

#include "image/format/text.h"
#include "python/json_text.h"

namespace velmo_python {

namespace {

// Strings of at most this many bytes are shared, and at most this many of
// them: names repeat from record to record, paths and reasons mostly not.
constexpr std::size_t SHARED_STRING_BYTES = 48;
// The limits also bound the text buffers: 65,536 strings of 48 bytes are 3 MiB and 16,384 keys of
// 256 bytes are 4 MiB, so the 32-bit offsets of a Slot are wide enough.
constexpr std::size_t MAX_SHARED_STRINGS = 1 << 16;
constexpr std::size_t MAX_KEYS = 1 << 14;
constexpr std::size_t LONGEST_KEY = 256;

// Whether any byte of the word is '"', '\\' or below 0x20: (x - 0x01...)
// & ~x & 0x80... is not zero exactly when some byte of x is zero, and
// (x - n * 0x01...) & ~x & 0x80... when some byte is below n (n <= 128).
bool special_byte_in(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t HIGH = 0x8080808080808080u;
    const std::uint64_t quote = w ^ (ONES * '"');
    const std::uint64_t backslash = w ^ (ONES * '\\');
    const std::uint64_t zero_in_quote = (quote - ONES) & ~quote;
    const std::uint64_t zero_in_backslash = (backslash - ONES) & ~backslash;
    // A byte of 0x80 or more, part of a UTF-8 sequence, loses its high bit to ~w and does not stop
    // the scan. A borrow can mark a wrong byte only above one that truly matches, so the answer
    // for the whole word holds.
    const std::uint64_t below_space = (w - ONES * 0x20) & ~w;
    return ((zero_in_quote | zero_in_backslash | below_space) & HIGH) != 0;
}

// Whether `n` bytes at `a` and `b` are the same, a word at a time: for the
// short texts of a record, where a call of memcmp costs more than the
// comparison.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; ++a, ++b, --n) {
        if (*a != *b) return false;
    }
    return true;
}

// A hash of a short text, a word at a time.
std::uint64_t text_hash(const char* p, std::size_t n) {
    // The length is in the seed because the last partial word is padded with zeros: a text and the
    // same text followed by a zero byte would otherwise hash alike.
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDu;
        // Multiplying carries bits upwards only, while the slot is taken from the low bits, so the
        // high half is folded down.
        h ^= h >> 32;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
        h ^= h >> 32;
    }
    return h;
}

}  // namespace

SharedStrings::~SharedStrings() {
    for (const Slot& slot : slots_) Py_XDECREF(slot.object);
}

// The slot count is a power of two, so the mask does the work of a modulo. There must be slots,
// and one of them free, or the probe would not end: get calls grow first to keep both true.
std::size_t SharedStrings::free_slot(std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i].object != nullptr) i = (i + 1) & mask;
    return i;
}

// Slots are placed again by their stored hashes. The texts stay where they are, so the offsets
// remain valid. With 1024 slots, 512 strings fit and the 513th doubles the table.
void SharedStrings::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, nullptr, 0, 0});
    for (const Slot& slot : old) {
        if (slot.object != nullptr) slots_[free_slot(slot.hash)] = slot;
    }
}

PyObject* SharedStrings::get(std::string_view text, bool* kept) {
    if (kept != nullptr) *kept = false;
    // A long text is decoded afresh on each call and not hashed, and `kept` stays false.
    if (text.size() > longest_) return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    const std::uint64_t hash = text_hash(text.data(), text.size());
    if (!slots_.empty()) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask; slots_[i].object != nullptr; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            // The sizes must agree before the bytes are compared, since same_bytes reads that many
            // from both sides.
            if (slot.hash == hash && slot.size == text.size() &&
                same_bytes(texts_.data() + slot.at, text.data(), text.size())) {
                Py_INCREF(slot.object);
                if (kept != nullptr) *kept = true;
                return slot.object;
            }
        }
    }
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    // A text that fails to decode is not stored. A full table still serves the strings it has, and
    // new ones are handed out unshared.
    if (s == nullptr || used_ >= limit_) return s;
    if (2 * (used_ + 1) > slots_.size()) grow();  // kept at most half full
    // Two references from here on: one for the table, dropped in its destructor, and one for the
    // caller.
    Py_INCREF(s);
    // texts_.size() is read before the append below, so it is the offset where this text will
    // start.
    slots_[free_slot(hash)] =
        Slot{hash, s, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
    texts_.append(text);
    ++used_;
    if (kept != nullptr) *kept = true;
    return s;
}

RecordObjects::RecordObjects() : keys_(MAX_KEYS, LONGEST_KEY), strings_(MAX_SHARED_STRINGS, SHARED_STRING_BYTES) {}

// The objects in key_order_ are borrowed from keys_ and must not be released here. items_ is
// trimmed by array on success and failure alike, so it is normally empty by now.
RecordObjects::~RecordObjects() {
    for (PyObject* item : items_) Py_DECREF(item);
    Py_XDECREF(loads_);
}

PyObject* RecordObjects::key_object(std::string_view text) {
    // Keys are counted through the whole line, nested ones included: in {"a":{"b":1},"c":2} the
    // places are 0, 1 and 2. A record with an extra key shifts those after it, which then go
    // through the hash table and take their new places.
    const std::size_t at = key_at_++;
    if (at < key_order_.size() && key_order_[at].first.size() == text.size() &&
        same_bytes(key_order_[at].first.data(), text.data(), text.size())) {
        Py_INCREF(key_order_[at].second);
        return key_order_[at].second;
    }
    bool kept = false;
    PyObject* s = keys_.get(text, &kept);
    if (s == nullptr) {
        // Only bad UTF-8 is handed to json.loads. Any other exception, such as lack of memory,
        // stays set and ends the reading.
        if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
            PyErr_Clear();
            left_ = true;
        }
        return nullptr;
    }
    // Its place, for the records to come; the table keeps the object alive.
    if (at < MAX_KEYS && kept) {
        if (at >= key_order_.size()) key_order_.resize(at + 1);
        key_order_[at] = {std::string(text), s};
    }
    return s;
}

// Reads the string whose opening quote is at p_ and leaves p_ after the closing one. Without
// escapes the text is a view of the input itself; from the first backslash on it is built in
// unescaped_, which the next escaped string overwrites, so the view is used up before returning.
PyObject* RecordObjects::string(bool key) {
    ++p_;  // the opening quote
    const char* start = p_;
    // Eight bytes at a time up to the word that holds a quote, a backslash
    // or a control character, then byte by byte.
    while (end_ - p_ >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p_, 8);
        if (special_byte_in(w)) break;
        p_ += 8;
    }
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
        // A newline is below 0x20 too, so a string without its closing quote stops at the end of
        // its line instead of running into the next record.
        if (static_cast<unsigned char>(*p_) < 0x20) {
            left_ = true;
            return nullptr;
        }
        ++p_;
    }
    if (p_ >= end_) {
        left_ = true;
        return nullptr;
    }
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (*p_ == '\\') {
        unescaped_.assign(start, static_cast<std::size_t>(p_ - start));
        while (p_ < end_ && *p_ != '"') {
            const char c = *p_;
            if (static_cast<unsigned char>(c) < 0x20) {
                left_ = true;
                return nullptr;
            }
            if (c != '\\') {
                unescaped_.push_back(c);
                ++p_;
                continue;
            }
            if (end_ - p_ < 2) {
                left_ = true;
                return nullptr;
            }
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': unescaped_.push_back('"'); break;
                case '\\': unescaped_.push_back('\\'); break;
                case '/': unescaped_.push_back('/'); break;
                case 'b': unescaped_.push_back('\b'); break;
                case 'f': unescaped_.push_back('\f'); break;
                case 'n': unescaped_.push_back('\n'); break;
                case 'r': unescaped_.push_back('\r'); break;
                case 't': unescaped_.push_back('\t'); break;
                case 'u': {
                    std::uint32_t c1 = 0;
                    if (!hex4(p_, end_, &c1)) {
                        left_ = true;
                        return nullptr;
                    }
                    p_ += 4;
                    if (c1 >= 0xD800 && c1 < 0xDC00) {
                        std::uint32_t c2 = 0;
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, end_, &c2) ||
                            c2 < 0xDC00 || c2 >= 0xE000) {
                            left_ = true;  // a lone surrogate: json.loads keeps it
                            return nullptr;
                        }
                        p_ += 6;
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 < 0xE000) {
                        left_ = true;
                        return nullptr;
                    }
                    velmo::append_utf8(c1, &unescaped_);
                    break;
                }
                default:
                    left_ = true;
                    return nullptr;
            }
        }
        if (p_ >= end_) {
            left_ = true;
            return nullptr;
        }
        text = unescaped_;
    }
    ++p_;  // the closing quote
    if (key) return key_object(text);
    PyObject* s = strings_.get(text);
    if (s == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        PyErr_Clear();
        left_ = true;
    }
    return s;
}

PyObject* RecordObjects::number() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    std::uint64_t v = 0;
    bool fits = true;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        const std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
        // Tests for overflow before it happens. At v = 1844674407370955161 a digit 5 still fits
        // and gives UINT64_MAX, while 6 does not. The loop runs on to pass the remaining digits;
        // the wrapped v is not used.
        if (v > (UINT64_MAX - d) / 10) fits = false;
        v = v * 10 + d;
        ++p_;
    }
    const std::size_t n = static_cast<std::size_t>(p_ - digits);
    // A fraction, an exponent, a leading zero, a number too large: json.loads.
    if (n == 0 || !fits || (n > 1 && *digits == '0') ||
        (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))) {
        left_ = true;
        return nullptr;
    }
    if (!negative) return PyLong_FromUnsignedLongLong(v);
    if (v > static_cast<std::uint64_t>(INT64_MAX) + 1) {
        left_ = true;
        return nullptr;
    }
    // The magnitude 2^63 is valid for a negative number but has no positive int64_t to negate, so
    // INT64_MIN is written out.
    return PyLong_FromLongLong(v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                            : -static_cast<std::int64_t>(v));
}

// Reads members until the closing brace. A repeated key keeps its last value, as with json.loads.
// After a comma a quote must follow, so {"a":1,} is left to json.loads.
PyObject* RecordObjects::object(int depth) {
    ++p_;  // {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    if (p_ < end_ && *p_ == '}') {
        ++p_;
        return dict;
    }
    while (true) {
        if (p_ >= end_ || *p_ != '"') {
            left_ = true;
            break;
        }
        PyObject* key = string(true);
        if (key == nullptr) break;
        if (p_ >= end_ || *p_ != ':') {
            Py_DECREF(key);
            left_ = true;
            break;
        }
        ++p_;
        PyObject* v = value(depth + 1);
        if (v == nullptr) {
            Py_DECREF(key);
            break;
        }
        // PyDict_SetItem takes references of its own, so both of ours are released whether or not
        // it succeeded.
        const int set = PyDict_SetItem(dict, key, v);
        Py_DECREF(key);
        Py_DECREF(v);
        if (set != 0) break;
        if (p_ < end_ && *p_ == ',') {
            ++p_;
            continue;
        }
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return dict;
        }
        left_ = true;
        break;
    }
    // Each break arrives here, and the half-filled dict is dropped with the members it already
    // holds.
    Py_DECREF(dict);
    return nullptr;
}

PyObject* RecordObjects::array(int depth) {
    ++p_;  // [
    // Marks where this array's items begin on the shared stack. For [1,[2,3]] the inner array
    // starts at 1, pushes 2 and 3, and trims back to 1 before the outer one pushes the finished
    // inner list.
    const std::size_t first = items_.size();
    bool whole = p_ < end_ && *p_ == ']';
    if (whole) ++p_;
    while (!whole) {
        PyObject* v = value(depth + 1);
        if (v == nullptr) break;
        items_.push_back(v);
        if (p_ < end_ && *p_ == ',') {
            ++p_;
            continue;
        }
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            whole = true;
            break;
        }
        left_ = true;
        break;
    }
    PyObject* list = whole ? PyList_New(static_cast<Py_ssize_t>(items_.size() - first)) : nullptr;
    if (list == nullptr) {
        for (std::size_t i = first; i < items_.size(); ++i) Py_DECREF(items_[i]);
    } else {
        for (std::size_t i = first; i < items_.size(); ++i) {
            // PyList_SET_ITEM takes over the reference, so items are released only in the branch
            // without a list.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i - first), items_[i]);
        }
    }
    items_.resize(first);
    return list;
}

PyObject* RecordObjects::value(int depth) {
    // The record itself is at depth 0, so a value at depth 32 is still read and one at 33 is not.
    // This bounds the recursion.
    if (depth > MAX_JSON_DEPTH || p_ >= end_) {
        left_ = true;
        return nullptr;
    }
    // Checks the letters alone. For "truex" it is the caller that finds no comma, bracket or line
    // end after the word and leaves the line.
    const auto word = [this](const char* w, std::size_t n, PyObject* object) -> PyObject* {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) {
            left_ = true;
            return nullptr;
        }
        p_ += n;
        Py_INCREF(object);
        return object;
    };
    switch (*p_) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string(false);
        case 't': return word("true", 4, Py_True);
        case 'f': return word("false", 5, Py_False);
        case 'n': return word("null", 4, Py_None);
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            left_ = true;  // whitespace, among others: velmo-scan writes none
            return nullptr;
    }
}

PyObject* RecordObjects::json_loads(const char* line, std::size_t size) {
    if (loads_ == nullptr) {
        PyObject* json = PyImport_ImportModule("json");
        if (json == nullptr) return nullptr;
        loads_ = PyObject_GetAttrString(json, "loads");
        Py_DECREF(json);
        if (loads_ == nullptr) return nullptr;
    }
    // Bytes that are not UTF-8 become lone surrogates, 0xFF for example U+DCFF, instead of failing
    // the decoding.
    PyObject* text = PyUnicode_DecodeUTF8(line, static_cast<Py_ssize_t>(size), "surrogateescape");
    if (text == nullptr) return nullptr;
    PyObject* result = PyObject_CallFunctionObjArgs(loads_, text, nullptr);
    Py_DECREF(text);
    return result;
}

PyObject* RecordObjects::next_line_object(const char* text, std::size_t size, std::size_t* used) {
    // Read up to where the value ends, which is the line's end unless the
    // line is one this reader leaves to json.loads: no search for the
    // newline first.
    p_ = text;
    end_ = text + size;
    left_ = false;
    key_at_ = 0;
    PyObject* o = value(0);
    // The value must reach exactly to the newline or the end of the text. Otherwise the object is
    // dropped below and the line is read again as a whole.
    if (o != nullptr && (p_ == end_ || *p_ == '\n')) {
        *used = static_cast<std::size_t>(p_ - text) + (p_ == end_ ? 0 : 1);
        return o;
    }
    if (o == nullptr && !left_) return nullptr;  // an exception
    // A line this reader leaves to json.loads (or text after its value).
    Py_XDECREF(o);
    // The search starts at the line's beginning, since p_ may have stopped anywhere inside it.
    const void* nl = std::memchr(text, '\n', size);
    const std::size_t line = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
    *used = line + (nl != nullptr ? 1 : 0);
    return json_loads(text, line);
}

// Stops at the first line that fails; objects appended before it stay in `list`.
bool RecordObjects::append_lines(const char* text, std::size_t size, PyObject* list) {
    for (std::size_t at = 0; at < size;) {
        std::size_t used = 0;
        PyObject* o = next_line_object(text + at, size - at, &used);
        if (o == nullptr) return false;
        const int appended = PyList_Append(list, o);
        Py_DECREF(o);
        if (appended != 0) return false;
        at += used;
    }
    return true;
}

}  // namespace velmo_python
