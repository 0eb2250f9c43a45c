#include "python/frame_objects.h"
#include "python/scan_request.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "python/frame_builder.h"
#include "scan/record/fields_option.h"

namespace py = pybind11;

namespace velmo_python {

namespace {

// How long a wait for the scan goes without running the signal handlers.
constexpr std::chrono::milliseconds SIGNAL_SLICE{50};

ColumnKind kind_by_name(const std::string& name) {
    static const std::pair<const char*, ColumnKind> kinds[] = {
        {"uint", KIND_UINT},         {"int", KIND_INT},       {"boolean", KIND_BOOLEAN},
        {"datetime", KIND_DATETIME}, {"string", KIND_STRING}, {"category", KIND_CATEGORY},
    };
    for (const auto& [n, k] : kinds) {
        if (name == n) return k;
    }
    throw py::value_error("no column kind " + name);
}

const char* name_of_kind(ColumnKind kind) {
    switch (kind) {
        case KIND_UINT: return "uint";
        case KIND_INT: return "int";
        case KIND_BOOLEAN: return "boolean";
        case KIND_DATETIME: return "datetime";
        case KIND_STRING: return "string";
        case KIND_CATEGORY: return "category";
    }
    return "string";
}

std::vector<std::pair<std::string, ColumnKind>> kinds_of(
    const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::pair<std::string, ColumnKind>> out;
    out.reserve(named.size());
    for (const auto& [name, kind] : named) out.emplace_back(name, kind_by_name(kind));
    return out;
}

// A table's layout from its dict of _frame_columns.TABLES.
FrameLayout layout_of(const py::dict& table) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    FrameLayout layout;
    for (const py::handle list : table["lists"]) {
        const auto pair = py::cast<std::pair<std::string, std::string>>(list);
        layout.lists.push_back(pair.first);
        layout.labels.push_back(pair.second);
    }
    layout.inner = py::cast<std::string>(table["inner"]);
    layout.outer = py::cast<Pairs>(table["outer"]);
    layout.label_column = py::cast<std::string>(table["label_column"]);
    layout.columns = kinds_of(py::cast<Pairs>(table["columns"]));
    layout.prefixes = kinds_of(py::cast<Pairs>(table["prefixes"]));
    layout.text_columns = py::cast<Pairs>(table["text_columns"]);
    return layout;
}

// A NumPy array over the vector's own memory, which it then owns: no copy.
template <class T>
py::array owned_array(std::vector<T>* values, const py::dtype& type) {
    auto* held = new std::vector<T>(std::move(*values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto n = static_cast<py::ssize_t>(held->size());
    return py::array(type, {n}, {static_cast<py::ssize_t>(sizeof(T))}, held->data(), owner);
}

// One column as (name, kind, values, missing) for the number kinds,
// (name, kind, codes, texts) for a category and (name, kind, cells, None)
// for text, its cells `missing` where there is no value, each distinct text
// one object shared by the cells that hold it; its memory goes with it.
py::tuple column_object(FrameColumn* c, const py::object& missing) {
    const py::str kind(name_of_kind(c->kind));
    if (c->kind == KIND_STRING || c->kind == KIND_CATEGORY) {
        py::list texts(c->texts.size());
        for (std::size_t i = 0; i < c->texts.size(); ++i) {
            const std::string_view t = c->texts.text(i);
            PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass");
            if (s == nullptr) throw py::error_already_set();
            PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i), s);
        }
        c->texts.clear();
        if (c->kind == KIND_CATEGORY) {
            return py::make_tuple(c->name, kind, owned_array(&c->codes, py::dtype::of<std::int32_t>()), texts);
        }
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(c->codes.size())};
        py::array cells(py::dtype("O"), shape);
        auto** cell = static_cast<PyObject**>(cells.mutable_data());
        for (std::size_t row = 0; row < c->codes.size(); ++row) {
            const std::int32_t code = c->codes[row];
            PyObject* value = code < 0 ? missing.ptr() : PyList_GET_ITEM(texts.ptr(), code);
            Py_INCREF(value);
            PyObject* before = cell[row];  // null, as NumPy makes arrays of objects
            cell[row] = value;
            Py_XDECREF(before);
        }
        std::vector<std::int32_t>().swap(c->codes);
        return py::make_tuple(c->name, kind, cells, py::none());
    }
    const py::dtype flags_type("bool");
    if (c->kind == KIND_BOOLEAN) {
        py::array values = owned_array(&c->flags, flags_type);
        return py::make_tuple(c->name, kind, values, owned_array(&c->missing, flags_type));
    }
    if (c->kind == KIND_DATETIME) {
        // NaT, NumPy's missing time, where there is no value.
        for (std::size_t i = 0; i < c->numbers.size(); ++i) {
            if (c->missing[i] != 0) c->numbers[i] = std::uint64_t{1} << 63;
        }
    }
    const py::dtype type = c->kind == KIND_UINT ? py::dtype::of<std::uint64_t>() : py::dtype::of<std::int64_t>();
    py::array values = owned_array(&c->numbers, type);
    return py::make_tuple(c->name, kind, values, owned_array(&c->missing, flags_type));
}

// The scan on a thread of its own, which reads and decodes the files and
// writes their records, and the caller's thread, without the interpreter's
// lock, makes the columns of the records written before at the same time
// (it would only wait otherwise: a thread more to start and to wake cost
// more than it gave).
// The scan's writer hands the workers their files between two records it
// gives here, and a hand-over that wakes the builder each time (a system
// call, a few microseconds) held them all back by a fifth on the headers:
// the builder is woken by the scan only when much is queued, or at its end,
// and looks for records on its own every BUILDER_SLICE meanwhile.
struct FrameRun {
    explicit FrameRun(FrameLayout layout) : builder(std::move(layout)) {}

    // Records queued at most: a builder that falls behind holds the scan back.
    static constexpr std::size_t MAX_QUEUED = std::size_t{4} << 20;
    // Records queued that wake a sleeping builder at once.
    static constexpr std::size_t WAKE_QUEUED = std::size_t{1} << 20;
    // How long the builder sleeps at most while the scan runs: the records
    // of a few hundred microseconds, which it then builds in one go.
    static constexpr std::chrono::microseconds BUILDER_SLICE{200};

    FrameBuilder builder;
    std::mutex mutex;
    std::condition_variable has_pieces;  // for the builder
    std::condition_variable has_room;    // for the scan, held back
    std::vector<std::string> pieces;
    std::size_t queued = 0;
    bool builder_waits = false;
    bool scan_waits = false;
    bool scanned = false;  // the scan gave its last records
    bool built = false;    // the builder took them all, or gave up (the builder's own)
    bool closed = false;   // no more records are wanted (a bad record, Ctrl-C)
    int status = velmo::SCAN_CALL_DONE;
    std::string problem;        // the scan's
    std::string frame_problem;  // the builder's: a record it cannot hold
    volatile std::sig_atomic_t stop = 0;

    // With the mutex held: no more records are wanted.
    void close() {
        closed = true;
        stop = 1;
        has_pieces.notify_all();
        has_room.notify_all();
    }
};

// On the scan's thread: the records are queued for the builder.
bool receive(void* context, const char* text, std::size_t size) {
    auto* run = static_cast<FrameRun*>(context);
    std::unique_lock<std::mutex> lock(run->mutex);
    while (run->queued >= FrameRun::MAX_QUEUED && !run->closed) {
        run->scan_waits = true;
        run->has_room.wait(lock);
        run->scan_waits = false;
    }
    if (run->closed) return false;
    run->pieces.emplace_back(text, size);
    run->queued += size;
    if (run->builder_waits && run->queued >= FrameRun::WAKE_QUEUED) run->has_pieces.notify_one();
    return true;
}

// On the caller's thread: builds the records given so far, and those to
// come, until the scan is over (true) or `until` has passed.
bool build_until(FrameRun* run, std::chrono::steady_clock::time_point until) {
    std::vector<std::string> taken;
    while (!run->built) {
        taken.clear();
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            while (run->pieces.empty() && !run->scanned && !run->closed) {
                if (std::chrono::steady_clock::now() >= until) return false;
                run->builder_waits = true;
                run->has_pieces.wait_for(lock, FrameRun::BUILDER_SLICE);
                run->builder_waits = false;
            }
            if (run->closed) {
                run->built = true;
                break;
            }
            run->built = run->scanned;
            taken.swap(run->pieces);
            run->queued = 0;
            if (run->scan_waits) run->has_room.notify_one();
        }
        for (const std::string& piece : taken) {
            std::string problem;
            if (!run->builder.add_lines(piece.data(), piece.size(), &problem)) {
                std::lock_guard<std::mutex> lock(run->mutex);
                run->frame_problem = problem;
                run->close();
                run->built = true;
                break;
            }
        }
    }
    return true;
}

py::list frame_columns(std::vector<std::string> paths, unsigned jobs, const std::string& fields, bool checksum,
                       bool verify_signature, bool follow, bool images_only, const py::dict& table) {
    velmo::ScanRequest request =
        request_of(std::move(paths), jobs, fields, checksum, verify_signature, follow, images_only, false);
    std::string problem;
    if (!velmo::scan_request_valid(request, &problem)) throw py::value_error(problem);
    FrameRun run(layout_of(table));
    request.stop = &run.stop;
    std::thread scan;
    const auto join = [&scan] {
        py::gil_scoped_release unlocked;
        scan.join();
    };
    {
        py::gil_scoped_release unlocked;
        scan = std::thread([&run, &request] {
            std::string why;
            const int status = velmo::scan_to_receiver(request, receive, &run, &why);
            std::lock_guard<std::mutex> lock(run.mutex);
            run.status = status;
            run.problem = why;
            run.scanned = true;
            run.has_pieces.notify_all();
        });
    }
    // Ctrl-C's KeyboardInterrupt, or any other signal handler's exception,
    // stops the scan between two slices of the building.
    for (bool built = false; !built;) {
        {
            py::gil_scoped_release unlocked;
            built = build_until(&run, std::chrono::steady_clock::now() + SIGNAL_SLICE);
        }
        if (!built && PyErr_CheckSignals() != 0) {
            {
                std::lock_guard<std::mutex> lock(run.mutex);
                run.close();
            }
            join();
            throw py::error_already_set();
        }
    }
    join();
    if (!run.frame_problem.empty()) throw std::runtime_error("a record the frame cannot hold: " + run.frame_problem);
    if (run.status == velmo::SCAN_CALL_FAILED || run.status == velmo::SCAN_CALL_BAD_REQUEST) {
        throw std::runtime_error(run.problem);
    }
    std::vector<FrameColumn>& made = run.builder.finish();
    const py::object missing = py::module_::import("pandas").attr("NA");
    py::list out;
    for (FrameColumn& c : made) {
        out.append(column_object(&c, missing));
        c = FrameColumn();  // its memory given back before the next column's objects are made
    }
    return out;
}

}  // namespace

void add_frame_functions(py::module_& m) {
    m.def(
        "part_bits",
        [](const std::string& fields) {
            unsigned parts = velmo::PARTS_DEFAULT;
            std::string problem;
            if (!fields.empty() && !velmo::parts_of_list(fields, &parts, &problem)) {
                throw py::value_error("fields: " + problem);
            }
            return parts;
        },
        py::arg("fields"), "The parts of a field list as bits (empty: the default parts).");
    m.def(
        "part_bit", [](const std::string& name) { return velmo::part_by_name(name); }, py::arg("name"),
        "The bits of one part name; 0 for a name that is no part.");
    m.def("frame_columns", &frame_columns, py::arg("paths"), py::arg("jobs"), py::arg("fields"), py::arg("checksum"),
          py::arg("verify_signature"), py::arg("follow"), py::arg("images_only"), py::arg("table"),
          "The columns of a table of the scan's records: (name, kind, values, missing) for numbers and "
          "verdicts, (name, kind, codes, texts) for text, in the order first met.");
    m.def(
        "frame_columns_of_lines",
        [](const std::string& text, const py::dict& table) {
            FrameBuilder builder(layout_of(table));
            std::string problem;
            if (!builder.add_lines(text.data(), text.size(), &problem)) {
                throw py::value_error("a record the frame cannot hold: " + problem);
            }
            py::list out;
            const py::object missing = py::module_::import("pandas").attr("NA");
            for (FrameColumn& c : builder.finish()) out.append(column_object(&c, missing));
            return out;
        },
        py::arg("text"), py::arg("table"),
        "The same columns of JSON lines given as text (each ending in a newline).");
}

}  // namespace velmo_python
