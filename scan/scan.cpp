#include "scan/scan.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "scan/progress.h"
#include "scan/record.h"

namespace velmo {

namespace {

// Records are formatted into one buffer and written in large pieces.
constexpr std::size_t FLUSH_AT = 1 << 16;

// Files in flight per worker: enough to keep every core busy while the
// oldest one is written, few enough that memory does not grow with the
// number of inputs.
constexpr std::size_t IN_FLIGHT_PER_JOB = 8;

// One input's output, made by whichever thread scanned it.
struct Result {
    bool failed;
    std::string out;       // for standard output
    std::string err_line;  // for standard error (the text form's failures)
};

void scan_one(const Input& input, OutputForm form, HeaderWindow* window, ScanRecord* record, Result* result) {
    if (input.scan) {
        scan_file(input.path, window, record);
    } else {
        record->path = input.path;
        record->status = input.status;
        record->reason = input.reason;
    }
    result->failed = record->status != STATUS_OK;
    result->out.clear();
    result->err_line.clear();
    switch (form) {
        case FORM_TEXT:
            if (result->failed) result->err_line = "velmo-scan: " + record->path + ": " + record->reason + "\n";
            append_text(*record, &result->out);
            break;
        case FORM_JSONL: append_jsonl(*record, &result->out); break;
        case FORM_CSV: append_csv_row(*record, &result->out); break;
    }
}

// Writes results in input order.
struct Writer {
    std::FILE* out;
    std::FILE* err;
    Progress* progress;
    std::string buffer;
    bool written = true;
    bool any_failed = false;
    std::uint64_t done = 0;

    void flush() {
        written = (buffer.empty() || std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size()) && written;
        buffer.clear();
    }

    void emit(const Result& r) {
        any_failed = any_failed || r.failed;
        if (!r.err_line.empty()) {
            flush();  // in order with the reports before it
            std::fflush(out);
            clear_progress(progress);
            std::fputs(r.err_line.c_str(), err);
        }
        buffer += r.out;
        if (buffer.size() >= FLUSH_AT) flush();
        ++done;
    }
};

void scan_in_order(Inputs* inputs, OutputForm form, Writer* w) {
    HeaderWindow window{};
    ScanRecord record{};
    Input input{};
    Result result{};
    while (next_input(inputs, &input)) {
        scan_one(input, form, &window, &record, &result);
        w->emit(result);
        update_progress(w->progress, w->done, 0);
    }
}

// The slots of files in flight, scanned by `jobs` workers and written by
// the calling thread as soon as the oldest is done.
struct Slot {
    Input input;
    Result result;
    bool done;
};

void scan_in_parallel(Inputs* inputs, OutputForm form, unsigned jobs, Writer* w) {
    const std::size_t window = jobs * IN_FLIGHT_PER_JOB;
    std::vector<Slot> slots(window);
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable slot_done;
    std::deque<std::size_t> pending;  // slots waiting for a worker
    bool stop = false;

    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            HeaderWindow header_window{};
            ScanRecord record{};
            for (;;) {
                std::size_t index = 0;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    work_ready.wait(hold, [&] { return stop || !pending.empty(); });
                    if (pending.empty()) return;
                    index = pending.front();
                    pending.pop_front();
                }
                scan_one(slots[index].input, form, &header_window, &record, &slots[index].result);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    slots[index].done = true;
                }
                slot_done.notify_one();
            }
        });
    }

    std::uint64_t head = 0;  // the oldest input in flight
    std::uint64_t tail = 0;  // the next input to take
    bool inputs_left = true;
    const auto oldest_done = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return slots[head % window].done;
    };
    for (;;) {
        // What is done is written at once, also while the inputs come slowly
        // (--files-from a pipe).
        while (head < tail && oldest_done()) {
            w->emit(slots[head % window].result);
            ++head;
        }
        update_progress(w->progress, w->done, inputs_left ? 0 : tail);
        // The walk runs here, on this thread, one input at a time, as far as
        // the window allows.
        if (inputs_left && tail - head < window) {
            Slot& slot = slots[tail % window];
            if (next_input(inputs, &slot.input)) {
                slot.done = false;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    pending.push_back(tail % window);
                }
                work_ready.notify_one();
                ++tail;
            } else {
                inputs_left = false;
            }
            continue;
        }
        if (head == tail) break;
        // The window is full, or the inputs are all taken: wait for the
        // oldest, waking a few times a second for the progress display.
        std::unique_lock<std::mutex> hold(lock);
        slot_done.wait_for(hold, std::chrono::milliseconds(200), [&] { return slots[head % window].done; });
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    work_ready.notify_all();
    for (std::thread& t : workers) t.join();
}

}  // namespace

unsigned default_jobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

int run_scan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
    Inputs inputs{options.inputs, options.paths, 0, nullptr, {}};
    if (!options.files_from.empty()) {
        inputs.list = options.files_from == "-" ? stdin : std::fopen(options.files_from.c_str(), "rb");
        if (inputs.list == nullptr) {
            std::fprintf(err, "velmo-scan: %s: %s\n", options.files_from.c_str(), std::strerror(errno));
            return SCAN_USAGE_ERROR;
        }
    }
    Progress progress = start_progress(options.progress, err);
    Writer writer{out, err, &progress, {}};
    if (options.form == FORM_CSV) append_csv_header(&writer.buffer);
    if (options.jobs <= 1) {
        scan_in_order(&inputs, options.form, &writer);
    } else {
        scan_in_parallel(&inputs, options.form, options.jobs, &writer);
    }
    clear_progress(&progress);
    if (inputs.list != nullptr && inputs.list != stdin) {
        std::fclose(inputs.list);
    }
    writer.flush();
    if (std::fflush(out) != 0 || std::ferror(out) != 0 || !writer.written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return SCAN_USAGE_ERROR;
    }
    return writer.any_failed ? SCAN_SOME_FAILED : SCAN_ALL_REPORTED;
}

}  // namespace velmo
