/*
 * Draws and erases a one-line scan status, and counts a scan's inputs ahead of it so that the
 * status can show a share and a time left. start_progress fixes the clock and the width; after
 * that update_progress decides whether a redraw is due, has progress_line build the text, and
 * keeps the width drawn for the next redraw or for clear_progress to blank out. The count runs on
 * its own thread with its own Inputs, and shares only the stop flag and the total with the caller.
 * finish_input_count ends that thread.
 */
#include "scan/run/progress.h"

#include <new>
#include <system_error>

#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

constexpr std::chrono::milliseconds FIRST_SHOWN{1000};
constexpr std::chrono::milliseconds REDRAWN_EVERY{200};

std::string count_text(std::uint64_t n) { return std::to_string(n); }

// "0:42", "12:05", "3:02:10".
std::string duration_text(double seconds) {
    // Rounded before it is split, so the seconds carry over: 59.6 becomes 60 and prints "1:00",
    // not "0:60".
    const std::uint64_t s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    }
    return text;
}

}  // namespace

Progress start_progress(bool enabled, std::FILE* out) {
    const auto now = std::chrono::steady_clock::now();
    // A width of 0 stands for an unknown one and is replaced by 80 below.
    const std::size_t columns = enabled ? platform_terminal_columns(out) : 0;
    return Progress{enabled, out, now, now, 0, columns != 0 ? columns : 80};
}

std::string progress_line(const ProgressState& state, double seconds, std::size_t columns) {
    const double rate = seconds > 0 ? static_cast<double>(state.done) / seconds : 0;
    const std::string rate_text = count_text(static_cast<std::uint64_t>(rate + 0.5)) + " files/s";
    std::string line = "velmo-scan: " + count_text(state.done);
    std::string tail;  // what may be shortened to fit
    if (state.total != 0) {
        // More files can be done than were counted, as the tree may change between the two walks.
        // The cap keeps the share at 100% and the unsigned subtraction below from wrapping.
        const std::uint64_t done = state.done < state.total ? state.done : state.total;
        line.push_back('/');
        line.append(count_text(state.total));
        line.append(" files (");
        line.append(count_text(done * 100 / state.total));
        line.append("%), ");
        line.append(rate_text);
        // With 250 of 1000 done in 10 seconds the rate is 25, so the line says 25% and "0:30
        // left". At rate 0 there is nothing to divide by.
        if (rate > 0) {
            line.append(", ");
            line.append(duration_text(static_cast<double>(state.total - done) / rate));
            line.append(" left");
        }
    } else {
        line.append(" files, ");
        line.append(rate_text);
        if (state.walking != nullptr && !state.walking->empty()) {
            tail = ", in ";
            tail.append(*state.walking);
            // A walk's prefix ends with its separator; "/" stays itself.
            if (state.walking->size() > 1 && (tail.back() == '/' || tail.back() == '\\')) tail.pop_back();
        }
    }
    const std::size_t room = columns > 1 ? columns - 1 : 0;
    if (line.size() + tail.size() > room && !tail.empty()) {
        // The directory's start and end, its middle left out.
        const std::size_t keep = room > line.size() + 8 ? room - line.size() - 3 : 0;
        tail = keep != 0 ? tail.substr(0, keep / 2) + "..." + tail.substr(tail.size() - (keep - keep / 2)) : "";
    }
    line += tail;
    if (line.size() > room) line.resize(room);
    return line;
}

void update_progress(Progress* p, const ProgressState& state) {
    if (!p->enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // A width of 0 means no line is on the screen, so after clear_progress the next update redraws
    // without waiting.
    if (now - p->started < FIRST_SHOWN || (p->drawn_width != 0 && now - p->last_drawn < REDRAWN_EVERY)) return;
    const double seconds = std::chrono::duration<double>(now - p->started).count();
    const std::string line = progress_line(state, seconds, p->columns);
    // Blanks over what is left of a longer line before.
    std::string text(1, '\r');
    text.append(line);
    // drawn_width still holds the previous line's width here: 60 before and 52 now gives 8 blanks.
    if (p->drawn_width > line.size()) text.append(p->drawn_width - line.size(), ' ');
    std::fputs(text.c_str(), p->out);
    std::fflush(p->out);
    p->drawn_width = line.size();
    p->last_drawn = now;
}

void clear_progress(Progress* p) {
    if (!p->enabled || p->drawn_width == 0) return;
    std::string text(1, '\r');
    text.append(p->drawn_width, ' ');
    text.push_back('\r');
    std::fputs(text.c_str(), p->out);
    std::fflush(p->out);
    p->drawn_width = 0;
}

bool count_inputs(const std::vector<std::string>& paths, const std::string& files_from, const InputOptions& options,
                  const volatile std::sig_atomic_t* stop, std::uint64_t* total) {
    Inputs inputs{};
    inputs.options = options;
    inputs.paths = paths;
    inputs.stop = stop;
    if (!files_from.empty()) {
        inputs.list = std::fopen(files_from.c_str(), "rb");
        if (inputs.list == nullptr) return false;
    }
    std::uint64_t n = 0;
    Input input{};
    while (*stop == 0 && next_input(&inputs, &input)) {
        // A listed directory is walked in its place, as the scan walks it.
        if (input.may_be_directory && platform_entry_info(input.path, true).kind == ENTRY_DIRECTORY) {
            Input instead{};
            // The directory itself is not counted, only what its walk yields. If the walk cannot
            // start, the name counts as one input, as the scan makes one record for it.
            if (start_walk(&inputs, input.path, &instead)) continue;
        }
        ++n;
    }
    // A partial number would pass for the real total, so it is never handed out.
    const bool whole = *stop == 0 && inputs.list_error == 0;
    if (inputs.list != nullptr) std::fclose(inputs.list);
    if (whole) *total = n;
    return whole;
}

void start_input_count(InputCount* count, const std::vector<std::string>& paths, const std::string& files_from,
                       const InputOptions& options) {
    if (files_from == "-" || (!files_from.empty() && platform_entry_info(files_from, true).kind != ENTRY_FILE)) {
        return;  // standard input or a FIFO can be read once only: the scan's
    }
    try {
        // The arguments are copied for the thread, but `count` is a pointer and must outlive it.
        count->thread = std::thread([count, paths, files_from, options] {
            std::uint64_t total = 0;
            if (count_inputs(paths, files_from, options, &count->stop, &total)) count->total = total;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the line goes without the total, as before.
    } catch (const std::bad_alloc&) {
    }
}

void finish_input_count(InputCount* count) {
    // Set before the join, which would otherwise last until the whole walk is over.
    count->stop = 1;
    if (count->thread.joinable()) count->thread.join();
}

}  // namespace velmo
