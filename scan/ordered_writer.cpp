/*
 * Writes results in the order of the emit_result calls, queueing pointers to texts marked `keep`,
 * which must stay in place until flush_queued writes them together.
 */
#include "scan/ordered_writer.h"

namespace velmo {

void flush_queued(OrderedWriter* w) {
    if (w->queued.empty()) return;
    // The write comes first in the condition, so it is still tried after an earlier failure, which
    // `written` remembers.
    w->written = platform_write_texts(w->out, w->queued.data(), w->queued.size()) && w->written;
    w->queued.clear();
}

void write_text(OrderedWriter* w, const char* text, std::size_t size) {
    flush_queued(w);
    w->written = (size == 0 || std::fwrite(text, 1, size, w->out) == size) && w->written;
}

void emit_result(OrderedWriter* w, const FileResult& r, const char* text, bool keep) {
    w->any_failed = w->any_failed || r.failed;
    w->any_requirement_failed = w->any_requirement_failed || r.requirement_failed;
    if (!r.err_line.empty()) {
        flush_queued(w);
        std::fflush(w->out);  // in order with the records before it
        clear_progress(w->progress);
        std::fputs(r.err_line.c_str(), w->err);
    }
    if (!keep) {
        write_text(w, text, r.out_size);
    } else if (r.out_size != 0) {
        // A text that directly follows the last piece in memory extends it, making one larger
        // piece.
        if (!w->queued.empty() && w->queued.back().data + w->queued.back().size == text) {
            w->queued.back().size += r.out_size;
        } else {
            w->queued.push_back(TextPiece{text, r.out_size});
        }
    }
    ++w->done;
}

// A total of 0 means not known yet.
void show_progress(OrderedWriter* w) { update_progress(w->progress, w->done, w->all_taken ? w->taken : 0); }

}  // namespace velmo
