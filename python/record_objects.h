#pragma once

// Python objects of JSON lines, equal to what json.loads makes of them, made
// faster than json.loads for the records velmo-scan writes: the keys, and
// short strings (the decoded names), are made once and shared by every
// record that has them. Text outside what this reader takes (a number with
// a fraction or an exponent, deep nesting) is left to json.loads.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo_python {

// Python strings by their UTF-8 text, made once each: at most `limit` of
// them, of at most `longest` bytes. Open addressing on a hash of the bytes,
// the texts side by side in one buffer: finding a short text costs a hash
// of a few words and one comparison.
class SharedStrings {
public:
    SharedStrings(std::size_t limit, std::size_t longest) : limit_(limit), longest_(longest) {}
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;
    ~SharedStrings();

    // A new reference to the string of `text`, or null with an exception
    // set when it is not UTF-8 (or memory runs out). `kept` (when not null)
    // tells whether the table holds it, and so keeps it alive.
    PyObject* get(std::string_view text, bool* kept = nullptr);

private:
    struct Slot {
        std::uint64_t hash;
        PyObject* object;  // null: free
        std::uint32_t at;  // the text in texts_
        std::uint32_t size;
    };
    // Where a text of `hash` goes: the first free slot from its place on.
    std::size_t free_slot(std::uint64_t hash) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two of them, or none yet
    std::string texts_;
    std::size_t used_ = 0;
    std::size_t limit_;
    std::size_t longest_;
};

class RecordObjects {
public:
    RecordObjects();
    RecordObjects(const RecordObjects&) = delete;
    RecordObjects& operator=(const RecordObjects&) = delete;
    ~RecordObjects();

    // Appends to `list` the object of each line of `text` (lines end in
    // "\n"). False with a Python exception set when one cannot be made.
    bool append_lines(const char* text, std::size_t size, PyObject* list);

    // The object of the first line of `text` (lines end in "\n"), and in
    // `used` its length with its newline; or null with an exception set.
    PyObject* next_line_object(const char* text, std::size_t size, std::size_t* used);

private:
    // The object of one JSON value at p_, or null: with an exception set when
    // it cannot be made, else when the text is one this reader leaves to
    // json.loads.
    PyObject* value(int depth);
    PyObject* object(int depth);
    PyObject* array(int depth);
    PyObject* string(bool key);
    PyObject* key_object(std::string_view text);
    PyObject* number();
    PyObject* json_loads(const char* line, std::size_t size);

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool left_ = false;  // the line holds text left to json.loads
    std::string unescaped_;
    SharedStrings keys_;
    // The keys of the last record, in order: records of a scan mostly have
    // the same keys in the same order, and a key that is the one at its
    // place there is found with one comparison, not a hash.
    std::vector<std::pair<std::string, PyObject*>> key_order_;
    std::size_t key_at_ = 0;
    SharedStrings strings_;
    // The items of the arrays being read, innermost last: a list is made
    // once its length is known.
    std::vector<PyObject*> items_;
    PyObject* loads_ = nullptr;
};

}  // namespace velmo_python
