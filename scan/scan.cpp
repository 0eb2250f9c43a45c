#include "scan/scan.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "scan/progress.h"
#include "scan/record.h"
#include "scan/walk_platform.h"

namespace velmo {

namespace {

// Batches in flight per worker: enough to keep every core busy while the
// oldest one is written, few enough that memory does not grow with the
// number of inputs. Each holds its records' texts, whose pages are new
// memory the first time round (microseconds a page on some systems): with
// four, a scan of 900 files took 60% more page faults and no less time.
constexpr std::size_t BATCHES_PER_JOB = 2;

// One input's output, made by whichever thread scanned it. Its record is
// kept with those before it (a batch's, one after the other).
struct Result {
    bool failed;
    bool requirement_failed;
    bool directory;        // a listed name that is a directory: its walk goes in its place
    std::size_t out_size;  // its record's bytes, for standard output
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

// What a scanning thread keeps from one file to the next, so that it fills
// memory it already has.
struct ThreadRoom {
    HeaderWindow window;
    ScanRecord record;
    JsonRoom json;
};

// Scans one input: its record goes at the end of `out`.
void scan_one(const Input& input, const ScanOptions& options, ThreadRoom* room, std::string* out, Result* result) {
    const OutputForm form = options.form;
    ScanRecord* const record = &room->record;
    result->out_size = 0;
    result->err_line.clear();
    result->requirement_failed = false;
    result->directory = false;
    if (input.scan) {
        scan_file(input.path, &room->window, record, ScanSettings{options.checksum});
        if (input.may_be_directory && record->problem == PROBLEM_DIRECTORY) {
            result->failed = false;
            result->directory = true;
            return;
        }
    } else {
        record->path = input.path;
        record->status = input.status;
        record->reason = input.reason;
    }
    result->failed = record->status != STATUS_OK;
    if (!result->failed && !options.required.empty()) {
        const std::string failed = failed_checks(*record, options.required);
        if (!failed.empty()) {
            result->requirement_failed = true;
            result->err_line = "velmo-scan: " + record->path + ": fails " + failed + "\n";
        }
    }
    const std::size_t before = out->size();
    switch (form) {
        case FORM_TEXT:
            if (result->failed) result->err_line = "velmo-scan: " + record->path + ": " + record->reason + "\n";
            append_text(*record, out);
            break;
        case FORM_JSONL: append_jsonl(*record, &room->json, out); break;
        case FORM_CSV: append_csv_row(*record, out); break;
    }
    result->out_size = out->size() - before;
}

// Writes results in input order: one at a time through the output stream's
// buffer (made large by the caller when nobody reads it line by line), or
// a batch at once, straight from the batch's records, with no copy.
struct Writer {
    std::FILE* out;
    std::FILE* err;
    Progress* progress;
    bool written = true;
    bool any_failed = false;
    bool any_requirement_failed = false;
    std::uint64_t done = 0;      // records written
    std::uint64_t taken = 0;     // inputs that give a record, taken so far
    bool all_taken = false;      // no more inputs will be taken
    std::vector<TextPiece> queued;  // texts to write, kept by their owners until flush()

    void write(const char* text, std::size_t size) {
        flush();
        written = (size == 0 || std::fwrite(text, 1, size, out) == size) && written;
    }

    void write(const std::string& text) { write(text.data(), text.size()); }

    void flush() {
        if (queued.empty()) return;
        written = platform_write_texts(out, queued.data(), queued.size()) && written;
        queued.clear();
    }

    // `text`: the result's record. `keep`: it stays as it is until flush(),
    // so it is not copied; records kept one after the other go as one.
    void emit(const Result& r, const char* text, bool keep) {
        any_failed = any_failed || r.failed;
        any_requirement_failed = any_requirement_failed || r.requirement_failed;
        if (!r.err_line.empty()) {
            flush();
            std::fflush(out);  // in order with the reports before it
            clear_progress(progress);
            std::fputs(r.err_line.c_str(), err);
        }
        if (keep) {
            if (r.out_size == 0) {
                // nothing to write
            } else if (!queued.empty() && queued.back().data + queued.back().size == text) {
                queued.back().size += r.out_size;
            } else {
                queued.push_back(TextPiece{text, r.out_size});
            }
        } else {
            write(text, r.out_size);
        }
        ++done;
    }

    void show_progress() { update_progress(progress, done, all_taken ? taken : 0); }
};

void scan_in_order(Inputs* inputs, const ScanOptions& options, Writer* w) {
    ThreadRoom room{};
    Input input{};
    Result result{};
    std::string text;
    while (next_input(inputs, &input)) {
        text.clear();
        scan_one(input, options, &room, &text, &result);
        if (result.directory) {
            // Its entries come next; or, when it cannot be walked, the record why.
            Input instead{};
            if (start_walk(inputs, input.path, &instead)) continue;
            scan_one(instead, options, &room, &text, &result);
        }
        w->emit(result, text.data(), false);
        w->show_progress();
    }
}

// Files in flight go in batches, so that a worker takes many files per
// lock and wake-up; a batch is handed over when it is full, or once it has
// waited a few milliseconds for more inputs (--files-from a slow pipe), so
// that records never wait long for the files after them.
constexpr std::size_t BATCH_FILES = 8;
constexpr std::chrono::milliseconds BATCH_WAIT{5};
// How long the writer watches the oldest batch before it sleeps.
constexpr std::chrono::microseconds WRITER_WATCH{100};

// Room for the records of a batch of nearly any images (about 8 KB of JSON
// or 11 KB of text an image), made once for each batch in the window: only
// the pages written are touched. Left to grow, a result's record was made
// again each time a longer one came its way, each time new memory (a page
// first touched costs microseconds on some systems) and a copy; and
// records kept apart, each in its own memory, touched a page or two more
// each than one after the other.
constexpr std::size_t BATCH_ROOM = BATCH_FILES * 16384;

struct Batch {
    std::vector<Input> inputs;
    std::vector<Result> results;
    std::string text;  // the results' records, one after the other
    std::size_t count = 0;
    std::atomic<bool> done{false};
};

struct Pool;

// What a starter is to do: start `share` - 1 workers, then work itself.
struct Starter {
    Pool* pool;
    unsigned share;
};

// The workers of a parallel scan, and the batches waiting for them.
struct Pool {
    const ScanOptions* options;
    unsigned jobs;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable batch_done;
    const Batch* awaited = nullptr;  // the batch the writer waits for, if it waits
    std::deque<Batch*> pending;
    bool stop = false;  // no more batches will come: workers end once `pending` is empty
    // The workers: the starters, which the scanning thread started, and
    // those that the starters started (under `lock`). The pool's owner
    // joins them all, each thread's end waited for once: a starter that
    // joined its own (to be woken, then to end and wake the owner) made the
    // end of a scan two wake-ups long, and those take up to a hundred
    // microseconds on some systems. Room for all is made before the first
    // starts.
    std::vector<PlatformThread> starters;
    std::vector<PlatformThread> started;
    std::vector<Starter> starter_tasks;    // one for each starter, kept until the starters end
    PlatformStacks stacks{nullptr, 0, 0};  // the threads', made before the first starts
    std::atomic<unsigned> stacks_taken{0};
};

// Scans the inputs of `b` into its results.
void scan_batch(Batch* b, const ScanOptions& options, ThreadRoom* room) {
    b->text.clear();
    if (b->text.capacity() < BATCH_ROOM) b->text.reserve(BATCH_ROOM);
    for (std::size_t i = 0; i < b->count; ++i) {
        scan_one(b->inputs[i], options, room, &b->text, &b->results[i]);
    }
}

// A worker: takes batches until there are no more.
void work(Pool* pool) {
    platform_begin_worker();
    ThreadRoom room{};
    // Its memory is made before it holds any file: a thread's first
    // allocation makes its heap (system calls that wait on the other
    // threads' own, up to milliseconds as the workers start together), and
    // a batch held meanwhile would hold back the writing of all after it.
    ready_header_window(&room.window);
    for (;;) {
        Batch* b = nullptr;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->work_ready.wait(hold, [&] { return pool->stop || !pool->pending.empty(); });
            if (pool->pending.empty()) break;
            b = pool->pending.front();
            pool->pending.pop_front();
        }
        scan_batch(b, *pool->options, &room);
        bool awaited = false;
        {
            // Under the lock, so that a writer about to wait cannot miss it.
            std::lock_guard<std::mutex> hold(pool->lock);
            b->done.store(true, std::memory_order_release);
            awaited = pool->awaited == b;
        }
        // Only the batch the writer waits for wakes it: any other would
        // wake it for nothing.
        if (awaited) pool->batch_done.notify_one();
    }
}

// A few starters start the other workers, each its share (left to the
// pool's owner to join), and then work themselves, while the scanning
// thread already reads the first inputs: starting a thread takes tens of
// microseconds on some systems (virtual machines above all), so they are
// not started one after the other by one thread. A worker begins as soon
// as it runs: holding all of them back until the last had started (each
// then to be woken) took no less time.
constexpr unsigned WORKERS_PER_STARTER = 4;

void run_worker(void* pool) { work(static_cast<Pool*>(pool)); }

void start_and_work(void* starter) {
    const Starter self = *static_cast<Starter*>(starter);
    Pool* const pool = self.pool;
    for (unsigned j = 1; j < self.share; ++j) {
        const unsigned stack = pool->stacks_taken.fetch_add(1, std::memory_order_relaxed);
        PlatformThread t{};
        if (!platform_start_thread(run_worker, pool, pool->stacks, stack, &t)) break;  // fewer workers, then
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->started.push_back(t);
    }
    work(pool);
}

void scan_in_parallel(Inputs* inputs, const ScanOptions& options, unsigned jobs, bool outermost, Writer* w);

// A listed name that turned out to be a directory: its walk, here, before
// anything that comes after it, with workers of its own. The outer batches
// wait meanwhile, scanned or being scanned, and so do idle outer workers.
// When it cannot be walked, the record why is made in the calling thread's
// `room`.
void walk_in_place(const Inputs& outer, const std::string& path, const ScanOptions& options, unsigned jobs,
                   ThreadRoom* room, Writer* w) {
    Inputs inputs{outer.options, {}, 0, nullptr, {}, {}};
    Input instead{};
    if (start_walk(&inputs, path, &instead)) {
        // Until the walk is over, nobody knows how many files there are.
        const bool all_taken = w->all_taken;
        w->all_taken = false;
        scan_in_parallel(&inputs, options, jobs, false, w);
        w->all_taken = all_taken;
        return;
    }
    Result result{};
    std::string text;
    scan_one(instead, options, room, &text, &result);
    ++w->taken;
    w->emit(result, text.data(), false);
}

// Starts the pool's workers, as many as can be had; none when even the
// first cannot be started.
void start_workers(Pool* pool) {
    const unsigned jobs = pool->jobs;
    const unsigned count = (jobs + WORKERS_PER_STARTER - 1) / WORKERS_PER_STARTER;
    pool->starter_tasks.resize(count);
    platform_make_stacks(jobs, &pool->stacks);
    for (unsigned k = 0; k < count; ++k) {
        const unsigned share = k + 1 < count ? WORKERS_PER_STARTER : jobs - k * WORKERS_PER_STARTER;
        pool->starter_tasks[k] = Starter{pool, share};
        const unsigned stack = pool->stacks_taken.fetch_add(1, std::memory_order_relaxed);
        PlatformThread t{};
        if (!platform_start_thread(start_and_work, &pool->starter_tasks[k], pool->stacks, stack, &t)) break;
        pool->starters.push_back(t);
    }
}

// Batches scanned by the pool's workers and written by the calling thread,
// in order, as soon as the oldest is done. The workers are started with the
// first batch handed over that is not also the last: a scan of fewer files
// than a batch holds (one file named on the command line, say) is done by
// this thread alone, as starting the threads would cost more than it.
void scan_ring(Inputs* inputs, Pool* pool, bool outermost, Writer* w) {
    const std::size_t window = pool->jobs * BATCHES_PER_JOB;
    std::vector<Batch> batches(window);
    for (Batch& b : batches) {
        b.inputs.resize(BATCH_FILES);
        b.results.resize(BATCH_FILES);
    }
    std::uint64_t head = 0;   // the oldest batch in flight
    std::uint64_t tail = 0;   // the batch being filled
    bool inputs_left = true;
    bool filling = false;     // the batch at `tail` has been started
    std::chrono::steady_clock::time_point filling_since{};
    bool workers_started = false;
    ThreadRoom own_room{};
    const auto hand_over = [&](bool last) {
        Batch& b = batches[tail % window];
        b.done.store(false, std::memory_order_relaxed);
        if (!workers_started && !(last && tail == 0)) {
            start_workers(pool);
            workers_started = true;
        }
        if (pool->starters.empty()) {
            // No workers (none needed, or none to be had): this thread scans it.
            scan_batch(&b, *pool->options, &own_room);
            b.done.store(true, std::memory_order_release);
        } else {
            {
                std::lock_guard<std::mutex> hold(pool->lock);
                if (b.count > 0) pool->pending.push_back(&b);
                pool->stop = last;
            }
            if (last) {
                pool->work_ready.notify_all();  // the idle ones end now, not after the writing
            } else {
                pool->work_ready.notify_one();
            }
        }
        if (b.count > 0) ++tail;
        filling = false;
    };
    const auto oldest_done = [&] { return batches[head % window].done.load(std::memory_order_acquire); };
    for (;;) {
        // What is done is written at once.
        while (head < tail && oldest_done()) {
            const Batch& b = batches[head % window];
            const char* text = b.text.data();
            for (std::size_t i = 0; i < b.count; ++i) {
                if (b.results[i].directory) {
                    --w->taken;  // it gives no record of its own
                    w->flush();
                    walk_in_place(*inputs, b.inputs[i].path, *pool->options, pool->jobs, &own_room, w);
                    continue;
                }
                w->emit(b.results[i], text, true);
                text += b.results[i].out_size;
            }
            w->flush();  // before the batch can be filled again
            ++head;
        }
        w->show_progress();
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
                ++w->taken;
                if (b.count == BATCH_FILES || std::chrono::steady_clock::now() - filling_since >= BATCH_WAIT) {
                    hand_over(false);
                }
            } else {
                inputs_left = false;
                if (outermost) w->all_taken = true;
                hand_over(true);
            }
            continue;
        }
        if (head == tail) break;
        // The window is full, or the inputs are all taken: wait for the
        // oldest batch. First by watching it for a moment: while files come
        // from the page cache a batch is done every few microseconds, and a
        // thread that sleeps is often woken only tens to hundreds of
        // microseconds later (virtual machines above all), all that time
        // with nobody to write the records and hand out more files. Over
        // 900 real images on eight jobs this took 9% less time.
        const auto watch_until = std::chrono::steady_clock::now() + WRITER_WATCH;
        while (!oldest_done() && std::chrono::steady_clock::now() < watch_until) {
        }
        if (oldest_done()) continue;
        // Then asleep, waking a few times a second for the progress display.
        std::unique_lock<std::mutex> hold(pool->lock);
        pool->awaited = &batches[head % window];
        pool->batch_done.wait_for(hold, std::chrono::milliseconds(200), oldest_done);
        pool->awaited = nullptr;
    }
}

void scan_in_parallel(Inputs* inputs, const ScanOptions& options, unsigned jobs, bool outermost, Writer* w) {
    Pool pool;
    pool.options = &options;
    pool.jobs = jobs;
    pool.starters.reserve(jobs);
    pool.started.reserve(jobs);
    scan_ring(inputs, &pool, outermost, w);
    // The starters first, so that none adds to `started` any more.
    for (const PlatformThread& t : pool.starters) platform_join_thread(t);
    for (const PlatformThread& t : pool.started) platform_join_thread(t);
    platform_free_stacks(&pool.stacks);
}

}  // namespace

unsigned default_jobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

int run_scan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
    Inputs inputs{options.inputs, options.paths, 0, nullptr, {}, {}};
    if (!options.files_from.empty()) {
        inputs.list = options.files_from == "-" ? stdin : std::fopen(options.files_from.c_str(), "rb");
        if (inputs.list == nullptr) {
            std::fprintf(err, "velmo-scan: %s: %s\n", options.files_from.c_str(), std::strerror(errno));
            return SCAN_USAGE_ERROR;
        }
    }
    Progress progress = start_progress(options.progress, err);
    Writer writer{out, err, &progress, true, false, false, 0, 0, false, {}};
    if (options.form == FORM_CSV) {
        std::string header;
        append_csv_header(&header);
        writer.write(header);
    }
    if (options.jobs <= 1) {
        scan_in_order(&inputs, options, &writer);
    } else {
        platform_tune_allocator(options.jobs);
        scan_in_parallel(&inputs, options, options.jobs, true, &writer);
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
