// velmo._velmo: the scan library for Python. A scan runs on a thread of its
// own, without the interpreter's lock, and hands its records over in pieces
// of whole JSON lines (or CSV rows); the Python side turns them into dicts.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "python/frame_objects.h"
#include "python/record_objects.h"
#include "python/scan_request.h"
#include "scan/scan_api.h"
#include "version/version.h"

namespace py = pybind11;

namespace {

using velmo_python::request_of;

class Scanner {
public:
    explicit Scanner(velmo::ScanRequest request) : request_(std::move(request)) {
        std::string problem;
        if (!velmo::scan_request_valid(request_, &problem)) throw py::value_error(problem);
        request_.stop = &stop_flag_;
        thread_ = std::thread([this] { run(); });
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    ~Scanner() { stop(); }

    // The next record, as a dict, or None when the scan is over. Made only
    // when asked for: a caller that drops each record before taking the
    // next gives back the objects it was handed before the next is made,
    // and the collector of cycles, which counts objects made less objects
    // freed, then never runs over records that hold no cycle.
    py::object next_record() {
        while (piece_at_ >= piece_.size()) {
            piece_at_ = 0;
            piece_.clear();
            if (!take_piece(&piece_)) return py::none();
        }
        // Nor does it run while one record is made (a record holds no cycle).
        std::size_t used = 0;
        const int collecting = PyGC_Disable();
        PyObject* record = objects_.next_line_object(piece_.data() + piece_at_, piece_.size() - piece_at_, &used);
        if (collecting) PyGC_Enable();
        if (record == nullptr) {
            // The line is passed over, as for any other record.
            const void* nl = std::memchr(piece_.data() + piece_at_, '\n', piece_.size() - piece_at_);
            piece_at_ = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - piece_.data()) + 1
                                      : piece_.size();
            throw py::error_already_set();
        }
        piece_at_ += used;
        return py::reinterpret_steal<py::object>(record);
    }

    // The next piece of text, or None when the scan is over. CSV holds the
    // paths' own bytes, which need not be UTF-8: they are decoded as
    // os.fsdecode decodes a name, each bad byte to a lone surrogate, so that
    // os.fsencode gives the name back. JSON lines are UTF-8 throughout.
    py::object next_piece() {
        std::string piece;
        if (!take_piece(&piece)) return py::none();
        PyObject* text = PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()),
                                              request_.csv ? "surrogateescape" : "strict");
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(text);
    }

    // Waits for the next piece of text: false when the scan is over. The
    // wait is cut into slices, between which the interpreter's signal
    // handlers run: Ctrl-C's KeyboardInterrupt stops the scan (a file being
    // read whole is given up) and is raised here.
    bool take_piece(std::string* piece) {
        bool over = false;
        for (bool ready = false; !ready;) {
            {
                py::gil_scoped_release unlocked;
                std::unique_lock<std::mutex> lock(mutex_);
                ready = has_text_.wait_for(lock, SIGNAL_SLICE, [this] { return !pieces_.empty() || finished_; });
                if (ready && pieces_.empty()) {
                    over = true;
                } else if (ready) {
                    *piece = std::move(pieces_.front());
                    pieces_.pop_front();
                    queued_ -= piece->size();
                    has_room_.notify_one();
                }
            }
            if (!ready && PyErr_CheckSignals() != 0) {
                stop();
                throw py::error_already_set();
            }
        }
        if (over) {
            join();
            if (!problem_.empty()) throw std::runtime_error(problem_);
        }
        return !over;
    }

    // Stops the scan (the records being read are finished and dropped) and
    // waits for its thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            stop_flag_ = 1;
        }
        has_room_.notify_all();
        join();
    }

private:
    // Text queued at most, so that a slow reader holds a scan back instead
    // of its records piling up.
    static constexpr std::size_t MAX_QUEUED = std::size_t{1} << 20;
    // How long a wait for text goes without running the signal handlers.
    static constexpr std::chrono::milliseconds SIGNAL_SLICE{50};

    static bool receive(void* context, const char* text, std::size_t size) {
        auto* s = static_cast<Scanner*>(context);
        std::unique_lock<std::mutex> lock(s->mutex_);
        s->has_room_.wait(lock, [s] { return s->queued_ < MAX_QUEUED || s->closed_; });
        if (s->closed_) return false;
        s->pieces_.emplace_back(text, size);
        s->queued_ += size;
        s->has_text_.notify_one();
        return true;
    }

    void run() {
        std::string problem;
        const int status = velmo::scan_to_receiver(request_, receive, this, &problem);
        std::lock_guard<std::mutex> lock(mutex_);
        if (status == velmo::SCAN_CALL_FAILED || status == velmo::SCAN_CALL_BAD_REQUEST) problem_ = problem;
        finished_ = true;
        has_text_.notify_all();
    }

    void join() {
        if (!thread_.joinable()) return;
        if (PyGILState_Check()) {
            py::gil_scoped_release unlocked;
            thread_.join();
        } else {
            thread_.join();
        }
    }

    velmo::ScanRequest request_;
    std::mutex mutex_;
    std::condition_variable has_text_;
    std::condition_variable has_room_;
    std::deque<std::string> pieces_;
    std::size_t queued_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    volatile std::sig_atomic_t stop_flag_ = 0;  // the request's stop flag: the scan stops once it is set
    std::string problem_;
    std::thread thread_;
    std::string piece_;  // the text next_record() makes records of, from piece_at_ on
    std::size_t piece_at_ = 0;
    velmo_python::RecordObjects objects_;  // used with the interpreter's lock held
};

}  // namespace

PYBIND11_MODULE(_velmo, m) {
    m.doc() = "velmo-scan's records, from the scan library (use the velmo package, not this module)";
    m.attr("__version__") = velmo::VERSION_STRING;
    py::class_<Scanner>(m, "Scanner")
        .def(py::init([](std::vector<std::string> paths, unsigned jobs, const std::string& fields, bool checksum,
                         bool verify_signature, bool follow, bool images_only, bool csv) {
                 return new Scanner(request_of(std::move(paths), jobs, fields, checksum, verify_signature, follow,
                                               images_only, csv));
             }),
             py::arg("paths"), py::arg("jobs"), py::arg("fields"), py::arg("checksum"), py::arg("verify_signature"),
             py::arg("follow"), py::arg("images_only"), py::arg("csv"))
        .def("next_piece", &Scanner::next_piece, "Whole records as text, or None at the end of the scan.")
        .def("next_record", &Scanner::next_record, "The next record as a dict, or None at the end of the scan.")
        .def("stop", &Scanner::stop, "Stops the scan and waits for it.");
    m.def(
        "scan_bytes_record",
        [](py::object data, const std::string& name, const std::string& fields, bool checksum, bool verify_signature) {
            // PyBUF_SIMPLE: one C-contiguous run of bytes, or BufferError.
            // A view of it with strides (reversed, every other byte,
            // Fortran's order) is no such run: velmo.scan_bytes copies it.
            Py_buffer buffer;
            if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_SIMPLE) != 0) throw py::error_already_set();
            // Held until the scan is done: the exporter may not move or
            // free the bytes meanwhile (a bytearray cannot be resized).
            struct Release {
                Py_buffer* b;
                ~Release() { PyBuffer_Release(b); }
            } release{&buffer};
            velmo::ScanRequest request = request_of({}, 1, fields, checksum, verify_signature, false, false, false);
            std::string text;
            std::string problem;
            int status = 0;
            {
                py::gil_scoped_release unlocked;
                status = velmo::scan_bytes_to_text(static_cast<const std::uint8_t*>(buffer.buf),
                                                   static_cast<std::size_t>(buffer.len), name, request, &text,
                                                   &problem);
            }
            if (status == velmo::SCAN_CALL_BAD_REQUEST) throw py::value_error(problem);
            if (status != velmo::SCAN_CALL_DONE) throw std::runtime_error(problem);
            velmo_python::RecordObjects objects;
            std::size_t used = 0;
            PyObject* record = objects.next_line_object(text.data(), text.size(), &used);
            if (record == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(record);
        },
        py::arg("data"), py::arg("name"), py::arg("fields"), py::arg("checksum"), py::arg("verify_signature"));
    m.def("schema_text", [] { return std::string(velmo::scan_record_schema()); });
    m.def(
        "check_fields",
        [](const std::string& fields) {
            velmo::ScanRequest request;
            request.fields = fields;
            std::string problem;
            if (!velmo::scan_request_valid(request, &problem)) throw py::value_error("fields: " + problem);
        },
        py::arg("fields"), "Raises ValueError for a field list that velmo-scan's --fields refuses.");
    m.def(
        "objects_of_lines",
        [](const std::string& text) {
            velmo_python::RecordObjects objects;
            py::list out;
            if (!objects.append_lines(text.data(), text.size(), out.ptr())) throw py::error_already_set();
            return out;
        },
        py::arg("text"), "The objects of JSON lines (each ended by a newline), as scan() makes them.");
    velmo_python::add_frame_functions(m);
}
