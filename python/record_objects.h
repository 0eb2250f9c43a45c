#pragma once

// Python objects of JSON lines, equal to what json.loads makes of them, made
// faster than json.loads for the records velmo-scan writes: the keys, and
// short strings (the decoded names), are made once and shared by every
// record that has them. Text outside what this reader takes (a number with
// a fraction or an exponent, deep nesting) is left to json.loads.

#include <Python.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmo_python {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class RecordObjects {
public:
    RecordObjects() = default;
    RecordObjects(const RecordObjects&) = delete;
    RecordObjects& operator=(const RecordObjects&) = delete;
    ~RecordObjects();

    // Appends to `list` the object of each line of `text` (lines end in
    // "\n"). False with a Python exception set when one cannot be made.
    bool append_lines(const char* text, std::size_t size, PyObject* list);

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
    PyObject* shared(std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>>* cache,
                     std::string_view text, std::size_t limit);
    PyObject* json_loads(const char* line, std::size_t size);

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool left_ = false;  // the line holds text left to json.loads
    std::string unescaped_;
    std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> keys_;
    // The keys of the last record, in order: records of a scan mostly have
    // the same keys in the same order, and a key that is the one at its
    // place there is found with one comparison, not a hash.
    std::vector<std::pair<std::string, PyObject*>> key_order_;
    std::size_t key_at_ = 0;
    std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> strings_;
    PyObject* loads_ = nullptr;
};

}  // namespace velmo_python
