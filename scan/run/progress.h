#pragma once

// A one-line progress display on standard error for long scans. When every
// input is known (names only, no directory to walk) it shows the files
// done of how many, the share done, the files per second and the time
// left; during a walk, the files done, the rate and the directory being
// walked. It fits the terminal's width, shows only after the scan has run
// for about a second, is refreshed a few times a second, and is cleared at
// the end.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Removes the line, so that other text can be written (it comes back at
// the next update), and at the end.
void clear_progress(Progress* p);

}  // namespace velmo
