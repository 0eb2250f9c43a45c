#pragma once

// A one-line progress display on standard error for long scans: files
// done, of how many once the inputs are all known, and files per second.
// It shows only after the scan has run for about a second, is refreshed a
// few times a second, and is cleared at the end.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace velmo {

struct Progress {
    bool enabled;
    std::FILE* out;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_drawn;
    std::size_t drawn_width;  // of the line now on the screen, 0 for none
};

Progress start_progress(bool enabled, std::FILE* out);

// Redraws when it is due; `total` is 0 while unknown.
void update_progress(Progress* p, std::uint64_t done, std::uint64_t total);

// Removes the line, so that other text can be written (it comes back at
// the next update), and at the end.
void clear_progress(Progress* p);

}  // namespace velmo
