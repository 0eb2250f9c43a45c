#include "scan/run/pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

// Files go to the workers in batches, so that a worker takes many files
// per lock and wake-up; a batch is handed over when it is full, or once it
// has waited a few milliseconds for more inputs (--files-from a slow pipe),
// so that records never wait long for the files after them.
constexpr std::size_t BATCH_FILES = 8;
constexpr std::chrono::milliseconds BATCH_WAIT{5};

// Batches in flight per worker (see the performance notes).
constexpr std::size_t BATCHES_PER_JOB = 2;

// How long the writer watches the oldest batch before it sleeps.
constexpr std::chrono::microseconds WRITER_WATCH{100};

// Memory for the records of a batch of nearly any images, made once for each
// batch: only the pages written are touched. It still grows for more.
constexpr std::size_t BATCH_TEXT_RESERVE = BATCH_FILES * RECORD_TEXT_RESERVE;

struct Batch {
    std::vector<Input> inputs;
    std::vector<FileResult> results;
    std::string text;            // the results' records, one after the other
    std::size_t count = 0;       // inputs in it
    std::size_t written = 0;     // results written so far
    std::size_t text_written = 0;
    std::atomic<bool> done{false};
};

// What the workers share with the thread that hands out the batches.
struct Workers {
    const ScanOptions* options;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable batch_done;
    const Batch* awaited = nullptr;  // the batch the writer sleeps on, if it does
    std::deque<Batch*> pending;
    bool stop = false;  // no more batches will come: workers end once `pending` is empty
    WorkerThreads threads;  // its state is null while no worker runs
};

void scan_batch(Batch* b, const ScanOptions& options, ScanBuffers* buffers) {
    b->text.clear();
    if (b->text.capacity() < BATCH_TEXT_RESERVE) b->text.reserve(BATCH_TEXT_RESERVE);
    for (std::size_t i = 0; i < b->count; ++i) scan_one_input(b->inputs[i], options, buffers, &b->text, &b->results[i]);
}

// A worker: takes batches until there are no more.
void work(Workers* workers) {
    ScanBuffers buffers{};
    // Its memory is made before it holds any file: a thread's first
    // allocation can wait on the other threads starting, and a batch held
    // meanwhile would hold back the writing of all after it.
    ready_header_window(&buffers.window);
    for (;;) {
        Batch* b = nullptr;
        {
            std::unique_lock<std::mutex> hold(workers->lock);
            workers->work_ready.wait(hold, [&] { return workers->stop || !workers->pending.empty(); });
            if (workers->pending.empty()) break;
            b = workers->pending.front();
            workers->pending.pop_front();
        }
        scan_batch(b, *workers->options, &buffers);
        bool awaited = false;
        {
            // Under the lock, so that a writer about to sleep cannot miss it.
            std::lock_guard<std::mutex> hold(workers->lock);
            b->done.store(true, std::memory_order_release);
            awaited = workers->awaited == b;
        }
        if (awaited) workers->batch_done.notify_one();
    }
}

void run_worker(void* workers) { work(static_cast<Workers*>(workers)); }

// Tells the workers that no more batches will come: each ends once none is
// left for it, while the last batches are still being written.
void let_workers_end(Workers* workers) {
    {
        std::lock_guard<std::mutex> hold(workers->lock);
        workers->stop = true;
    }
    workers->work_ready.notify_all();
}

// Starts up to `jobs` workers; fewer (or none) when no more can be had.
// Workers that were let end are joined first.
void start_workers(Workers* workers, unsigned jobs) {
    platform_join_workers(&workers->threads);
    workers->stop = false;
    platform_start_workers(jobs, run_worker, workers, &workers->threads);
}

// Results of a batch, [from, to), written one after the other. A batch is
// one stretch, split where a listed directory in it is walked in place: the
// directory's result is in neither part, and its entries' batches go
// between them.
struct Stretch {
    Batch* batch;
    std::size_t from;
    std::size_t to;
    bool waits_for_walk = false;  // the directory before it is being walked: these results wait
};

// The batches of a scan. `order` holds the stretches in flight in output
// order. Batches are appended at its end; while a listed directory is
// walked in place, its entries' batches go just before the stretch after
// it (`waiting`) instead, so that they are written before anything after
// it. A walk in place may use the second half of the slots: the first half
// may all be held by batches that wait for it.
struct Flight {
    std::deque<Batch> slots;  // a deque: growing it moves no batch
    std::vector<Batch*> free;
    std::list<Stretch> order;
    std::size_t window = 0;                // batches in flight outside a walk in place
    std::list<Stretch>::iterator waiting;  // order.end() when no walk is in place
};

// Gives the flight the slots of `jobs` workers. A slot's room for its files
// is made when it is first filled: a scan of a few files fills a few of
// them, and made at once for the default jobs, they took 20 of a one-file
// run's 110 page faults (see the performance notes).
void size_flight(Flight* flight, unsigned jobs) {
    flight->window = jobs * BATCHES_PER_JOB;
    while (flight->slots.size() < 2 * flight->window) {
        flight->slots.emplace_back();
        flight->free.push_back(&flight->slots.back());
    }
}

}  // namespace

void scan_in_parallel(Inputs* inputs, const ScanOptions& options, ScanBuffers* own, OrderedWriter* w) {
    Workers workers;
    workers.options = &options;
    Flight flight;
    flight.waiting = flight.order.end();
    // The default jobs (0) are learnt as the workers first start: until
    // then one batch at a time is in flight, and a scan of fewer files than
    // a batch holds never asks (the cgroups' CPU quotas took 5% of a
    // one-file run).
    unsigned jobs = options.jobs;
    size_flight(&flight, jobs == 0 ? 1 : jobs);
    bool inputs_left = true;
    bool started = false;     // the workers were started (and are not being let end)
    std::size_t handed = 0;   // batches handed over so far
    Batch* filling = nullptr;
    std::chrono::steady_clock::time_point filling_since{};

    // The batch being filled goes to the workers (or, with none, is scanned
    // here). The workers are started with the first batch that is not also
    // the last: a scan of fewer files than a batch holds is done here alone,
    // as starting threads would cost more than it. With the last batch they
    // are let end once idle; a listed directory found after that, whose
    // walk needs them again, starts them anew.
    const auto hand_over = [&](bool last) {
        Batch* const b = filling;
        filling = nullptr;
        if (b == nullptr) return;
        if (b->count == 0) {
            flight.free.push_back(b);
            return;
        }
        b->done.store(false, std::memory_order_relaxed);
        b->written = 0;
        b->text_written = 0;
        flight.order.insert(flight.waiting, Stretch{b, 0, b->count});
        if (!started && !(last && handed == 0)) {
            if (jobs == 0) {
                jobs = default_jobs();
                size_flight(&flight, jobs);
            }
            start_workers(&workers, jobs);
            started = true;
        }
        ++handed;
        if (workers.threads.state == nullptr) {
            scan_batch(b, options, own);
            b->done.store(true, std::memory_order_release);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(workers.lock);
            workers.pending.push_back(b);
        }
        workers.work_ready.notify_one();
        if (last) {
            let_workers_end(&workers);
            started = false;
        }
    };

    // The stretch `s` split at its result k, a listed directory whose walk
    // in place has begun: the rest of it waits for the walk's batches, which
    // go before it.
    const auto split_for_walk = [&](std::list<Stretch>::iterator s, std::size_t k) {
        const Stretch rest{s->batch, k + 1, s->to, true};
        s->to = k;
        flight.waiting = flight.order.insert(std::next(s), rest);
        w->all_taken = false;  // until the walk is over, nobody knows how many files there are
    };

    // The next listed directory among the results made after the walk that
    // ended (in the batches done, in order), from the stretch `from` on:
    // its stretch and its index there.
    const auto next_listed_directory = [&](std::list<Stretch>::iterator from, std::list<Stretch>::iterator* at,
                                           std::size_t* index) {
        for (auto s = from; s != flight.order.end(); ++s) {
            const Batch* const b = s->batch;
            if ((s != from && s->waits_for_walk) || !b->done.load(std::memory_order_acquire)) return false;
            for (std::size_t k = s->from > b->written ? s->from : b->written; k < s->to; ++k) {
                if (!b->results[k].directory) continue;
                *at = s;
                *index = k;
                return true;
            }
        }
        return false;
    };

    // The walk in place has given all its entries: the stretch that waited
    // for it goes on after them. The next listed directory among the
    // results made after it is walked at once, not once the writer reaches
    // it, so that the walks follow one another without each waiting for
    // the records of the one before to be written; when nothing stands
    // between the two, the batch being filled goes on with the next walk's
    // entries. One that cannot be walked is left for the writer to meet.
    const auto end_walk_in_place = [&] {
        const auto released = flight.waiting;
        std::list<Stretch>::iterator next{};
        std::size_t k = 0;
        const bool found = released != flight.order.end() && !taking_ends(options, *w) &&
                           next_listed_directory(released, &next, &k);
        const bool adjacent = found && next == released && k == released->from;
        if (!adjacent) hand_over(false);
        Input instead{};
        if (found && start_walk_in_place(inputs, next->batch->inputs[k].path, &instead)) {
            if (released != flight.order.end()) released->waits_for_walk = false;
            --w->taken;  // it gives no record of its own
            split_for_walk(next, k);
            return;
        }
        if (adjacent) hand_over(false);  // still before the stretch that waited
        if (released != flight.order.end()) released->waits_for_walk = false;
        flight.waiting = flight.order.end();
        w->all_taken = !inputs_left;
        if (!inputs_left && started) {
            let_workers_end(&workers);
            started = false;
        }
    };

    // Writes the oldest stretches that are done, from where each was left.
    const auto write_done = [&] {
        while (!flight.order.empty()) {
            const auto s = flight.order.begin();
            Batch* const b = s->batch;
            if (s->waits_for_walk || !b->done.load(std::memory_order_acquire)) return;
            if (b->written < s->from) b->written = s->from;  // past a directory walked in place
            while (b->written < s->to) {
                const std::size_t k = b->written++;
                const FileResult& scanned = b->results[k];
                const Input& input = b->inputs[k];
                if (scanned.record_left_to_writer) {
                    // Scanned again here, into memory of its own.
                    FileResult again{};
                    std::string text;
                    scan_one_input(input, options, own, &text, &again);
                    emit_result(w, again, text.data(), false);
                    continue;
                }
                if (!scanned.directory) {
                    emit_result(w, scanned, b->text.data() + b->text_written, true);
                    b->text_written += scanned.out_size;
                    continue;
                }
                --w->taken;  // it gives no record of its own
                if (taking_ends(options, *w)) continue;  // and is not walked any more
                Input instead{};
                // What was taken after it so far goes after it, and its
                // entries before: the batch being filled is handed over.
                hand_over(false);
                if (start_walk_in_place(inputs, input.path, &instead)) {
                    flush_queued(w);
                    split_for_walk(s, k);
                    flight.order.pop_front();  // written; its batch stays, for the rest
                    return;
                }
                // Not a directory any more, or one that cannot be walked:
                // its record, made here.
                FileResult result{};
                std::string text;
                scan_one_input(instead, options, own, &text, &result);
                ++w->taken;
                emit_result(w, result, text.data(), false);
            }
            flush_queued(w);  // before the batch can be filled again
            const bool last = s->to == b->count;
            flight.order.pop_front();
            if (last) flight.free.push_back(b);
        }
    };

    for (;;) {
        write_done();
        show_progress(w);
        if (taking_ends(options, *w) && (inputs_left || inputs->in_place)) {
            // Asked to stop, or the output failed: no more inputs are
            // taken; those taken are finished (and written, when they can be).
            hand_over(true);
            inputs_left = false;
            inputs->in_place = false;
            inputs->walk.clear();
            if (flight.waiting != flight.order.end()) flight.waiting->waits_for_walk = false;
            flight.waiting = flight.order.end();
            w->all_taken = true;
            continue;
        }
        // The inputs are taken here, on this thread, one at a time, as far as
        // the window allows.
        const std::size_t limit = inputs->in_place ? flight.slots.size() : flight.window;
        const bool more = inputs_left || inputs->in_place;
        const std::size_t in_flight = flight.slots.size() - flight.free.size();
        if (more && (filling != nullptr || in_flight < limit)) {
            if (filling == nullptr) {
                filling = flight.free.back();
                flight.free.pop_back();
                filling->count = 0;
                if (filling->inputs.empty()) {
                    filling->inputs.resize(BATCH_FILES);
                    filling->results.resize(BATCH_FILES);
                }
            }
            const bool in_place = inputs->in_place;
            if (next_input(inputs, &filling->inputs[filling->count])) {
                if (filling->count == 0) filling_since = std::chrono::steady_clock::now();
                ++filling->count;
                ++w->taken;
                if (filling->count == BATCH_FILES || std::chrono::steady_clock::now() - filling_since >= BATCH_WAIT) {
                    hand_over(false);
                }
            } else if (in_place) {
                end_walk_in_place();
            } else {
                inputs_left = false;
                w->all_taken = true;
                hand_over(true);
            }
            continue;
        }
        if (flight.order.empty()) break;
        // The window is full, or the inputs are all taken: wait for the
        // oldest batch, first by watching it for a moment (a batch is done
        // every few microseconds while files come from the page cache, and a
        // thread that sleeps is often woken much later), then asleep, waking
        // a few times a second for the progress display.
        Batch* const oldest = flight.order.front().batch;
        const auto oldest_done = [&] { return oldest->done.load(std::memory_order_acquire); };
        const auto watch_until = std::chrono::steady_clock::now() + WRITER_WATCH;
        while (!oldest_done() && std::chrono::steady_clock::now() < watch_until) {
        }
        if (oldest_done()) continue;
        std::unique_lock<std::mutex> hold(workers.lock);
        workers.awaited = oldest;
        workers.batch_done.wait_for(hold, std::chrono::milliseconds(200), oldest_done);
        workers.awaited = nullptr;
    }
    let_workers_end(&workers);
    platform_join_workers(&workers.threads);
}

}  // namespace velmo
