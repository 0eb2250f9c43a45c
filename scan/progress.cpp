/*
 * Draws a status line over itself with carriage returns, using `drawn_width` to know how much to
 * blank out and whether a line is showing.
 */
#include "scan/progress.h"

#include <string>

namespace velmo {

namespace {

constexpr std::chrono::milliseconds FIRST_SHOWN{1000};
constexpr std::chrono::milliseconds REDRAWN_EVERY{200};

}  // namespace

Progress start_progress(bool enabled, std::FILE* out) {
    const auto now = std::chrono::steady_clock::now();
    return Progress{enabled, out, now, now, 0};
}

void update_progress(Progress* p, std::uint64_t done, std::uint64_t total) {
    if (!p->enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The redraw interval counts only while a line is showing, so one removed by clear_progress
    // returns at the next update.
    if (now - p->started < FIRST_SHOWN || (p->drawn_width != 0 && now - p->last_drawn < REDRAWN_EVERY)) return;
    // At least one second here, so the divisions below never meet zero.
    const double seconds = std::chrono::duration<double>(now - p->started).count();
    char line[128];
    int n = 0;
    if (total != 0) {
        n = std::snprintf(line, sizeof line, "velmo-scan: %llu of %llu files, %.0f files/s",
                          static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), done / seconds);
    } else {
        n = std::snprintf(line, sizeof line, "velmo-scan: %llu files, %.0f files/s",
                          static_cast<unsigned long long>(done), done / seconds);
    }
    const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Blanks over what is left of a longer line before.
    std::string text(1, '\r');
    text.append(line, width);
    // After a line of 40 characters, one of 37 gets 3 blanks.
    if (p->drawn_width > width) text.append(p->drawn_width - width, ' ');
    std::fputs(text.c_str(), p->out);
    std::fflush(p->out);
    p->drawn_width = width;
    p->last_drawn = now;
}

void clear_progress(Progress* p) {
    if (!p->enabled || p->drawn_width == 0) return;
    std::string text(1, '\r');
    text.append(p->drawn_width, ' ');
    // Leaves the cursor at the start for whatever is written next.
    text.push_back('\r');
    std::fputs(text.c_str(), p->out);
    std::fflush(p->out);
    p->drawn_width = 0;
}

}  // namespace velmo
