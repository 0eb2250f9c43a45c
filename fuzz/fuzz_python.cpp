// Fuzz target: the Python module's record maker (python/record_objects.h),
// in an embedded interpreter. The bytes are a whole file, scanned with every
// part, whose JSON line (twice, as a scan of two files gives) must become
// objects equal to what json.loads makes of it, type for type (their reprs
// are the same). Bytes that begin with '{' are JSON text instead, lines that
// the reader takes or leaves to json.loads: it must make what json.loads
// makes of each line, and fail where json.loads fails.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "python/record_objects.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"

using namespace velmo;

namespace {

PyObject* json_loads = nullptr;

[[noreturn]] void finding(const char* what, const std::string& text) {
    std::fprintf(stderr, "the record maker: %s\nthe text: %s\n", what, text.substr(0, 2000).c_str());
    std::abort();
}

// What json.loads makes of one line, decoded as the reader decodes a line
// that it leaves to json.loads; null (and no exception left set) when it
// raises.
PyObject* loaded(const std::string& line) {
    PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "surrogateescape");
    if (text == nullptr) finding("a line cannot be decoded with surrogateescape", line);
    PyObject* o = PyObject_CallFunctionObjArgs(json_loads, text, nullptr);
    Py_DECREF(text);
    if (o == nullptr) PyErr_Clear();
    return o;
}

bool same_object(PyObject* a, PyObject* b) {
    PyObject* ra = PyObject_Repr(a);
    PyObject* rb = PyObject_Repr(b);
    if (ra == nullptr || rb == nullptr) {
        // A repr too deep for the interpreter: equality alone.
        PyErr_Clear();
        Py_XDECREF(ra);
        Py_XDECREF(rb);
        const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) PyErr_Clear();
        return equal == 1;
    }
    const int equal = PyObject_RichCompareBool(ra, rb, Py_EQ);
    Py_DECREF(ra);
    Py_DECREF(rb);
    return equal == 1;
}

// Each line of `text` (lines end in "\n") through the reader, one at a
// time, against json.loads.
void check_lines(velmo_python::RecordObjects* reader, const std::string& text, bool must_load) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        PyObject* expected = loaded(line);
        std::size_t used = 0;
        PyObject* made = reader->next_line_object(text.data() + at, text.size() - at, &used);
        if (made == nullptr) PyErr_Clear();
        if (expected == nullptr && must_load) finding("json.loads refuses a JSON line of a record", line);
        if ((made == nullptr) != (expected == nullptr)) {
            finding(made == nullptr ? "fails where json.loads does not" : "makes an object where json.loads fails",
                    line);
        }
        if (made != nullptr) {
            if (used != end - at + (end < text.size() ? 1 : 0)) finding("takes another length than the line's", line);
            // A new object is ours alone; a reference more would be leaked.
            if ((PyDict_Check(made) || PyList_Check(made)) && Py_REFCNT(made) != 1) {
                finding("hands over an object with references that nobody holds", line);
            }
            if (!same_object(made, expected)) finding("makes another object than json.loads", line);
        }
        Py_XDECREF(made);
        Py_XDECREF(expected);
        at = end + 1;
    }
}

}  // namespace

// The interpreter is never finalized (its own memory is still held at the
// exit, as any embedded interpreter's): the leak checker leaves what it
// holds to it. A reference the reader leaks is caught by the count above.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Py_InitializeEx(0);
    PyObject* json = PyImport_ImportModule("json");
    if (json == nullptr) std::abort();
    json_loads = PyObject_GetAttrString(json, "loads");
    Py_DECREF(json);
    if (json_loads == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept from one input to the next, as the module keeps its strings.
    static velmo_python::RecordObjects reader;
    if (size > 0 && data[0] == '{') {
        check_lines(&reader, std::string(reinterpret_cast<const char*>(data), size), false);
        return 0;
    }
    static ScanRecord record;
    record.path = "fuzz.exe";
    scan_memory(ByteView{size != 0 ? data : nullptr, size}, &record, ScanSettings{true, PARTS_ALL});
    // As the scan target does, and for the same reason.
    if (record.sections.size() > 8) record.sections.resize(8);
    std::string lines;
    append_jsonl(record, &lines);
    append_jsonl(record, &lines);
    check_lines(&reader, lines, true);

    // The same lines at once, as the module reads a scan's output.
    PyObject* list = PyList_New(0);
    if (list == nullptr || !reader.append_lines(lines.data(), lines.size(), list)) {
        finding("cannot make the objects of two JSON lines", lines);
    }
    PyObject* first = loaded(lines.substr(0, lines.size() / 2 - 1));
    if (first == nullptr || PyList_GET_SIZE(list) != 2 || !same_object(PyList_GET_ITEM(list, 0), first) ||
        !same_object(PyList_GET_ITEM(list, 1), first)) {
        finding("makes other objects of two lines at once", lines);
    }
    Py_DECREF(first);
    Py_DECREF(list);
    return 0;
}
