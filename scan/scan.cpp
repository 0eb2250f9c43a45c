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

// Batches in flight per worker: enough to keep every core busy while the
// oldest one is written, few enough that memory does not grow with the
// number of inputs.
constexpr std::size_t BATCHES_PER_JOB = 3;

// One input's output, made by whichever thread scanned it.
struct Result {
    bool failed;
    bool requirement_failed;
    std::string out;       // for standard output
    std::string err_line;  // for standard error (the text form's failures, the checks failed)
};

// The checks of --require that an image fails, as "aslr, nx"; empty when
// it passes them all (n/a passes).
std::string failed_checks(const ScanRecord& record, const std::vector<unsigned>& required) {
    std::string failed;
    for (unsigned check : required) {
        if (record.checks[check].verdict == VERDICT_FALSE) {
            if (!failed.empty()) failed += ", ";
            failed += check_name(check);
        }
    }
    return failed;
}

void scan_one(const Input& input, const ScanOptions& options, HeaderWindow* window, ScanRecord* record,
              Result* result) {
    const OutputForm form = options.form;
    if (input.scan) {
        scan_file(input.path, window, record, ScanSettings{options.checksum});
    } else {
        record->path = input.path;
        record->status = input.status;
        record->reason = input.reason;
    }
    result->failed = record->status != STATUS_OK;
    result->requirement_failed = false;
    result->out.clear();
    result->err_line.clear();
    if (!result->failed && !options.required.empty()) {
        const std::string failed = failed_checks(*record, options.required);
        if (!failed.empty()) {
            result->requirement_failed = true;
            result->err_line = "velmo-scan: " + record->path + ": fails " + failed + "\n";
        }
    }
    switch (form) {
        case FORM_TEXT:
            if (result->failed) result->err_line = "velmo-scan: " + record->path + ": " + record->reason + "\n";
            append_text(*record, &result->out);
            break;
        case FORM_JSONL: append_jsonl(*record, &result->out); break;
        case FORM_CSV: append_csv_row(*record, &result->out); break;
    }
}

// Writes results in input order, through the output stream's own buffer
// (made large by the caller when nobody reads it line by line).
struct Writer {
    std::FILE* out;
    std::FILE* err;
    Progress* progress;
    bool written = true;
    bool any_failed = false;
    bool any_requirement_failed = false;
    std::uint64_t done = 0;

    void write(const std::string& text) {
        written = (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) && written;
    }

    void emit(const Result& r) {
        any_failed = any_failed || r.failed;
        any_requirement_failed = any_requirement_failed || r.requirement_failed;
        if (!r.err_line.empty()) {
            std::fflush(out);  // in order with the reports before it
            clear_progress(progress);
            std::fputs(r.err_line.c_str(), err);
        }
        write(r.out);
        ++done;
    }
};

void scan_in_order(Inputs* inputs, const ScanOptions& options, Writer* w) {
    HeaderWindow window{};
    ScanRecord record{};
    Input input{};
    Result result{};
    while (next_input(inputs, &input)) {
        scan_one(input, options, &window, &record, &result);
        w->emit(result);
        update_progress(w->progress, w->done, 0);
    }
}

// Files in flight go in batches, so that a worker takes many files per
// lock and wake-up; a batch is handed over when it is full, or once it has
// waited a few milliseconds for more inputs (--files-from a slow pipe), so
// that records never wait long for the files after them.
constexpr std::size_t BATCH_FILES = 16;
constexpr std::chrono::milliseconds BATCH_WAIT{5};

struct Batch {
    std::vector<Input> inputs;
    std::vector<Result> results;
    std::size_t count;
    bool done;
};

// Batches scanned by `jobs` workers and written by the calling thread, in
// order, as soon as the oldest is done.
void scan_in_parallel(Inputs* inputs, const ScanOptions& options, unsigned jobs, Writer* w) {
    const std::size_t window = jobs * BATCHES_PER_JOB;
    std::vector<Batch> batches(window);
    for (Batch& b : batches) {
        b.inputs.resize(BATCH_FILES);
        b.results.resize(BATCH_FILES);
    }
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable batch_done;
    std::deque<std::size_t> pending;  // batches waiting for a worker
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
                Batch& b = batches[index];
                for (std::size_t i = 0; i < b.count; ++i) {
                    scan_one(b.inputs[i], options, &header_window, &record, &b.results[i]);
                }
                {
                    std::lock_guard<std::mutex> hold(lock);
                    b.done = true;
                }
                batch_done.notify_one();
            }
        });
    }

    std::uint64_t head = 0;   // the oldest batch in flight
    std::uint64_t tail = 0;   // the batch being filled
    std::uint64_t taken = 0;  // inputs taken so far
    bool inputs_left = true;
    bool filling = false;     // the batch at `tail` has been started
    std::chrono::steady_clock::time_point filling_since{};
    const auto oldest_done = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return batches[head % window].done;
    };
    const auto hand_over = [&] {
        Batch& b = batches[tail % window];
        b.done = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            pending.push_back(tail % window);
        }
        work_ready.notify_one();
        ++tail;
        filling = false;
    };
    for (;;) {
        // What is done is written at once.
        while (head < tail && oldest_done()) {
            const Batch& b = batches[head % window];
            for (std::size_t i = 0; i < b.count; ++i) w->emit(b.results[i]);
            ++head;
        }
        update_progress(w->progress, w->done, inputs_left ? 0 : taken);
        // The walk runs here, on this thread, one input at a time, as far as
        // the window allows.
        if (inputs_left && tail - head < window) {
            Batch& b = batches[tail % window];
            if (!filling) {
                b.count = 0;
                filling = true;
            }
            if (next_input(inputs, &b.inputs[b.count])) {
                if (b.count == 0) filling_since = std::chrono::steady_clock::now();
                ++b.count;
                ++taken;
                if (b.count == BATCH_FILES || std::chrono::steady_clock::now() - filling_since >= BATCH_WAIT) {
                    hand_over();
                }
            } else {
                inputs_left = false;
                if (b.count > 0) hand_over();
            }
            continue;
        }
        if (head == tail) break;
        // The window is full, or the inputs are all taken: wait for the
        // oldest batch, waking a few times a second for the progress display.
        std::unique_lock<std::mutex> hold(lock);
        batch_done.wait_for(hold, std::chrono::milliseconds(200), [&] { return batches[head % window].done; });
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
    Writer writer{out, err, &progress};
    if (options.form == FORM_CSV) {
        std::string header;
        append_csv_header(&header);
        writer.write(header);
    }
    if (options.jobs <= 1) {
        scan_in_order(&inputs, options, &writer);
    } else {
        scan_in_parallel(&inputs, options, options.jobs, &writer);
    }
    clear_progress(&progress);
    if (inputs.list != nullptr && inputs.list != stdin) {
        std::fclose(inputs.list);
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0 || !writer.written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return SCAN_USAGE_ERROR;
    }
    if (writer.any_requirement_failed) return SCAN_REQUIREMENT_FAILED;
    return writer.any_failed ? SCAN_SOME_FAILED : SCAN_ALL_REPORTED;
}

}  // namespace velmo
