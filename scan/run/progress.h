#pragma once

// A one-line progress display on standard error for long scans. When every
// input is known (names only, or a walk counted ahead: InputCount) it shows
// the files done of how many, the share done, the files per second and the
// time left; until then, the files done, the rate and the directory being
// walked. It fits the terminal's width, shows only after the scan has run
// for about a second, is refreshed a few times a second, and is cleared at
// the end.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scan/inputs/inputs.h"

namespace velmo {

struct Progress {
    bool enabled;
    std::FILE* out;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_drawn;
    std::size_t drawn_width;  // of the line now on the screen, 0 for none
    std::size_t columns;      // the terminal's width
};

Progress start_progress(bool enabled, std::FILE* out);

// What the display shows: `total` is 0 while it is not known; `walking` the
// directory being walked (with or without its separator at the end), or
// null.
struct ProgressState {
    std::uint64_t done;
    std::uint64_t total;
    const std::string* walking;
};

// Redraws when it is due.
void update_progress(Progress* p, const ProgressState& state);

// The line for `state` after `seconds`, at most `columns - 1` characters
// wide (a line as wide as the terminal would wrap on some).
std::string progress_line(const ProgressState& state, double seconds, std::size_t columns);

// The inputs of a scan that walks directories (or reads names from a list
// file that names some), counted ahead of it on a thread of its own, for
// the progress line: the scan's own walk is taken as the files are scanned,
// so it ends only with the scan, but this one runs ahead, and once it is
// over the line shows the total and the time left. Each file of the walks
// and each other input counts once, as the scan counts what it has done.
// Only a scan that shows the progress line pays for it.
struct InputCount {
    std::atomic<std::uint64_t> total{0};  // 0 until the count is over
    volatile std::sig_atomic_t stop = 0;
    std::thread thread;
    // A scan that ends early (a usage error) ends the count with it.
    ~InputCount() {
        stop = 1;
        if (thread.joinable()) thread.join();
    }
};

// Starts counting the inputs of `paths`, and of the list file
// `files_from` when it is one (not standard input, which the scan reads).
void start_input_count(InputCount* count, const std::vector<std::string>& paths, const std::string& files_from,
                       const InputOptions& options);

// Counts as start_input_count's thread does, on the caller's; false when it
// was stopped or the list could not be read.
bool count_inputs(const std::vector<std::string>& paths, const std::string& files_from, const InputOptions& options,
                  const volatile std::sig_atomic_t* stop, std::uint64_t* total);

// Stops the count where it is, and waits for its thread.
void finish_input_count(InputCount* count);

// Removes the line, so that other text can be written (it comes back at
// the next update), and at the end.
void clear_progress(Progress* p);

}  // namespace velmo
