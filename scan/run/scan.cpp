#include "scan/run/scan.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "scan/run/file_step.h"
#include "scan/forms/form_cyclonedx.h"
#include "scan/forms/form_sarif.h"
#include "scan/run/ordered_writer.h"
#include "scan/run/pool.h"
#include "scan/run/progress.h"
#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

// What one job writes at once: the records are made one after another in
// memory made once, and written from there as one piece once they fill it.
constexpr std::size_t TEXT_TOGETHER = 8 * RECORD_TEXT_RESERVE;

// --jobs 1: the inputs scanned and written on this thread, one after
// another, until next_input says there are no more. A listed name that
// turns out to be a directory is walked in its place: nothing after it has
// been taken yet. Names from a pipe or a terminal, and records that go to a
// terminal, are written at once, so that each record is written as soon as
// it can be. Each record is made where it is written from, never copied;
// the writer is handed the records only when they are written, so that a
// record that makes `together` grow moves nothing that it holds.
void scan_in_order(Inputs* inputs, const ScanOptions& options, ScanBuffers* buffers, OrderedWriter* w) {
    const bool at_once = (inputs->list != nullptr && !platform_is_disk_file(inputs->list)) || w->interactive;
    Input input{};
    FileResult result{};
    std::string together;
    together.reserve(TEXT_TOGETHER + RECORD_TEXT_RESERVE);
    const auto write_together = [&](std::size_t size) {
        write_kept(w, together.data(), size);
        together.erase(0, size);
    };
    while (!taking_ends(options, *w) && next_input(inputs, &input)) {
        const std::size_t at = together.size();
        scan_one_input(input, options, buffers, &together, &result);
        if (result.directory) {
            together.resize(at);
            if (taking_ends(options, *w)) break;  // not walked any more
            Input instead{};
            if (start_walk(inputs, input.path, &instead)) continue;
            // Not a directory any more, or one that cannot be walked: the
            // record why.
            scan_one_input(instead, options, buffers, &together, &result);
            input = instead;
        }
        if (result.record_left_to_writer) {
            // Not even the record of its failure fitted beside the others:
            // they are written, and it is made again in the room they leave.
            write_together(together.size());
            scan_one_input(input, options, buffers, &together, &result);
        }
        // A record's line on standard error comes after the records before it.
        if (!result.err_line.empty() && at != 0) write_together(at);
        count_result(w, result);
        if (at_once || together.size() >= TEXT_TOGETHER) write_together(together.size());
        show_progress(w);
    }
    write_together(together.size());
}

// How many inputs there are, when that is known before the scan: names only
// (no directory among the paths, a list that is a file to count the names
// of); 0 when not. Only for the progress line, which alone pays for it.
std::uint64_t inputs_known_at_start(const ScanOptions& options) {
    std::uint64_t count = 0;
    for (const std::string& path : options.paths) {
        if (platform_entry_info(path, true).kind == ENTRY_DIRECTORY) return 0;
        ++count;
    }
    if (options.files_from.empty()) return count;
    // Not a FIFO or standard input: those can be read once only.
    if (options.files_from == "-" || platform_entry_info(options.files_from, true).kind != ENTRY_FILE) return 0;
    std::uint64_t listed = 0;
    return count_listed_names(options.files_from, options.inputs.null_separated, &listed) ? count + listed : 0;
}

}  // namespace

unsigned default_jobs() { return platform_usable_processors(); }

namespace {

// A line on `err`, when there is one.
void say(std::FILE* err, const std::string& text) {
    if (err != nullptr) std::fputs(text.c_str(), err);
}

}  // namespace

int run_scan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
    Inputs inputs{};
    inputs.options = options.inputs;
    inputs.paths = options.paths;
    inputs.stop = options.stop;
    if (!options.files_from.empty()) {
        inputs.list = options.files_from == "-" ? stdin : std::fopen(options.files_from.c_str(), "rb");
        if (inputs.list == nullptr) {
            say(err, "velmo-scan: " + options.files_from + ": " + std::strerror(errno) + "\n");
            return SCAN_USAGE_ERROR;
        }
    }
    Progress progress = start_progress(options.progress, err);
    OrderedWriter writer{};
    writer.out = out;
    writer.err = err;
    writer.sink = options.sink;
    writer.progress = &progress;
    writer.interactive = out != nullptr && options.sink.take == nullptr && platform_is_terminal(out);
    writer.inputs = &inputs;
    if (progress.enabled) writer.expected = inputs_known_at_start(options);
    InputCount counted{};
    // A listed name may be a directory, which its count does not see.
    if (progress.enabled && (writer.expected == 0 || !options.files_from.empty())) {
        start_input_count(&counted, options.paths, options.files_from, options.inputs);
        writer.counted = &counted;
    }
    if (options.form == FORM_CSV) {
        std::string header;
        append_csv_header(options.csv_table, options.parts, &header);
        write_text(&writer, header.data(), header.size());
    }
    // This thread's buffers are a few kilobytes: on the heap, not on a
    // stack that may be small.
    const std::unique_ptr<ScanBuffers> buffers(new (std::nothrow) ScanBuffers());
    if (buffers == nullptr) {
        say(err, "velmo-scan: out of memory\n");
        return SCAN_USAGE_ERROR;
    }
    if (options.jobs == 1) {
        scan_in_order(&inputs, options, buffers.get(), &writer);
    } else {
        scan_in_parallel(&inputs, options, buffers.get(), &writer);
    }
    flush_queued(&writer);
    finish_input_count(&counted);
    clear_progress(&progress);
    if (sarif_asked(options)) {
        const std::string log = sarif_log(options.required, options.root, options.version, writer.sarif_results);
        if (options.form == FORM_SARIF) {
            write_text(&writer, log.data(), log.size());
            flush_queued(&writer);
        } else {
            std::FILE* file = std::fopen(options.sarif_file.c_str(), "wb");
            const bool written = file != nullptr && std::fwrite(log.data(), 1, log.size(), file) == log.size();
            const int error = errno;
            if (file == nullptr || std::fclose(file) != 0 || !written) {
                say(err, "velmo-scan: " + options.sarif_file + ": the SARIF log cannot be written: " +
                             std::strerror(error) + "\n");
                return SCAN_USAGE_ERROR;
            }
        }
    }
    if (options.form == FORM_CYCLONEDX) {
        const std::string doc = cyclonedx_document(
            writer.sbom_entries, SbomMetadata{options.sbom_time, options.sbom_serial, options.version, options.sbom_subject});
        write_text(&writer, doc.data(), doc.size());
        flush_queued(&writer);
    }
    if (options.summary) say(err, summary_line(writer));
    if (inputs.list != nullptr && inputs.list != stdin) {
        std::fclose(inputs.list);
    }
    const bool to_file = options.sink.take == nullptr;
    if ((to_file && (std::fflush(out) != 0 || std::ferror(out) != 0)) || !writer.written) {
        // The error of the write that failed first, when it was one of the records'.
        const int error = writer.write_error != 0 ? writer.write_error : errno;
        say(err, std::string("velmo-scan: cannot write the output: ") +
                     (to_file ? std::strerror(error) : "the records' receiver refused them") + "\n");
        return SCAN_USAGE_ERROR;
    }
    if (inputs.list_error != 0) {
        // The records of the names read before are written; the rest is lost.
        const char* name = options.files_from == "-" ? "standard input" : options.files_from.c_str();
        say(err, std::string("velmo-scan: ") + name + ": the list cannot be read: " + std::strerror(inputs.list_error) +
                     "\n");
        return SCAN_USAGE_ERROR;
    }
    if (stopped(options)) return 128 + *options.stop;
    if (writer.any_requirement_failed) return SCAN_REQUIREMENT_FAILED;
    return writer.any_failed ? SCAN_SOME_FAILED : SCAN_ALL_REPORTED;
}

}  // namespace velmo
