/*
 * Puts records and error lines out in the order in which results are handed in, and keeps the
 * counts behind the summary and the progress line. Records wait in one of two places: copied into
 * `pending`, or as pointers in `queued` to text that its owner keeps. flush_queued empties both,
 * `pending` first, so text must not be queued ahead of something copied later without a flush
 * between them. A failed write clears `written` for good, after which waiting records are dropped
 * and error lines withheld.
 */
#include "scan/run/ordered_writer.h"

#include <cerrno>

#include "image/format/status.h"

namespace velmo {

namespace {

// Enough whole records to make a write worth its call.
constexpr std::size_t PENDING_WRITE = 1 << 18;

}  // namespace

void flush_queued(OrderedWriter* w) {
    if (w->queued.empty() && w->pending.empty()) return;
    if (!w->written) {
        // After a failed write nothing more is written: records that came
        // through once space was freed would leave a gap before them.
        w->queued.clear();
        w->pending.clear();
        return;
    }
    // The piece points into `pending` itself, which must stay unchanged until the write below is
    // over.
    if (!w->pending.empty()) {
        // Copied before anything now queued: it goes first.
        w->queued.insert(w->queued.begin(), TextPiece{w->pending.data(), w->pending.size()});
    }
    if (w->sink.take != nullptr) {
        for (const TextPiece& piece : w->queued) {
            // Once `take` refuses a piece, the && keeps the rest of the queue from being offered.
            w->written = w->written && w->sink.take(w->sink.context, piece.data, piece.size);
        }
    } else if (!platform_write_texts(w->out, w->queued.data(), w->queued.size())) {
        w->written = false;
        // Taken at once, before another library call can change errno.
        w->write_error = errno;
    }
    // From here on the owners of the queued texts may reuse their memory.
    w->queued.clear();
    w->pending.clear();
}

void write_text(OrderedWriter* w, const char* text, std::size_t size) {
    // What is queued is older than this text, but a flush writes `pending` first, so the queue
    // must be emptied before the append.
    if (!w->queued.empty()) flush_queued(w);
    w->pending.append(text, size);
    // On a terminal each record shows at once; elsewhere records gather up to 262144 bytes.
    if (w->interactive || w->pending.size() >= PENDING_WRITE) flush_queued(w);
}

void write_kept(OrderedWriter* w, const char* text, std::size_t size) {
    if (size != 0) w->queued.push_back(TextPiece{text, size});
    flush_queued(w);
}

void count_result(OrderedWriter* w, const FileResult& result) {
    if (result.skipped) {
        ++w->skipped;
    } else if (result.failed) {
        // Status -3 counts in slot 3. A status of -16 or below, or one that is not negative, goes
        // to slot 0, which the summary calls "others".
        const int index = -result.status;
        ++w->failed_by_status[index > 0 && index < 16 ? index : 0];
    } else if (result.requirement_failed) {
        ++w->failed_requirements;
    } else {
        ++w->images;
    }
    w->any_failed = w->any_failed || result.failed;
    w->any_requirement_failed = w->any_requirement_failed || result.requirement_failed;
    w->sarif_results.append(result.sarif);
    if (!result.skipped && !result.sbom.ref.empty()) w->sbom_entries.push_back(result.sbom);
    if (!result.err_line.empty()) {
        // This flush may itself fail, so `written` is tested only after it.
        flush_queued(w);  // in order with the records before it
        clear_progress(w->progress);
        // Once the records cannot be written, neither are the lines between them.
        if (w->err != nullptr && w->written) std::fputs(result.err_line.c_str(), w->err);
    }
    ++w->done;
}

void emit_result(OrderedWriter* w, const FileResult& result, const char* text, bool keep) {
    // Counting comes first, so a result's error line is written before its own record.
    count_result(w, result);
    if (!keep) {
        write_text(w, text, result.out_size);
    } else if (result.out_size != 0) {
        if (!w->pending.empty()) flush_queued(w);
        // Records that touch in memory become one piece: 300 bytes at the start of a batch's text
        // and the 200 after them go as a single piece of 500.
        if (!w->queued.empty() && w->queued.back().data + w->queued.back().size == text) {
            w->queued.back().size += result.out_size;
        } else {
            w->queued.push_back(TextPiece{text, result.out_size});
        }
    }
}

// Five images, one skipped file, one failure by status and one failed requirement give 8 files, 2
// failed.
std::string summary_line(const OrderedWriter& w) {
    std::uint64_t failed = w.failed_requirements;
    for (const std::uint64_t n : w.failed_by_status) failed += n;
    std::string line = "velmo-scan: " + std::to_string(w.images + w.skipped + failed) + " files, " +
                       std::to_string(w.images) + " images, " + std::to_string(w.skipped) + " skipped, " +
                       std::to_string(failed) + " failed";
    // The first item printed opens the parenthesis, and those after it take a comma.
    const char* separator = " (";
    for (int i = 1; i < 16; ++i) {
        if (w.failed_by_status[i] == 0) continue;
        line.append(separator).append(status_name(-i)).append(" ").append(std::to_string(w.failed_by_status[i]));
        separator = ", ";
    }
    if (w.failed_by_status[0] != 0) {
        line.append(separator).append("others ").append(std::to_string(w.failed_by_status[0]));
        separator = ", ";
    }
    if (w.failed_requirements != 0) {
        line.append(separator).append("--require ").append(std::to_string(w.failed_requirements));
    }
    // Each count in `failed` has printed an item above, so the parenthesis is closed exactly when
    // one was opened.
    if (failed != 0) line.push_back(')');
    line.push_back('\n');
    return line;
}

void show_progress(OrderedWriter* w) {
    if (!w->progress->enabled) return;
    const bool walking = w->inputs != nullptr && !w->inputs->walk.empty();
    // Stays set once a walk was seen, as `walk` may be empty again by the next call.
    w->walked = w->walked || walking;
    // Known when every input is taken, else once the count ahead is over.
    const std::uint64_t counted = w->counted != nullptr ? w->counted->total.load() : 0;
    // A total of 0 stands for not known, as when a directory was walked and no count is ready.
    const std::uint64_t total = w->all_taken ? w->taken : counted != 0 ? counted : w->walked ? 0 : w->expected;
    update_progress(w->progress, ProgressState{w->done, total, walking ? &w->inputs->walk.back().prefix : nullptr});
}

}  // namespace velmo
