#include "scan/run/file_step.h"

#include <new>

#include "scan/forms/form_sarif.h"

namespace velmo {

namespace {

// The checks of --require that an image fails, as "aslr, nx"; empty when
// it passes them all (n/a passes, but for the signatures' checks).
std::string failed_checks(const ScanRecord& record, const std::vector<unsigned>& required) {
    std::string failed;
    for (unsigned check : required) {
        if (fails_requirement(check, record.checks[check])) {
            if (!failed.empty()) failed += ", ";
            failed += check_name(check);
        }
    }
    return failed;
}

// "velmo-scan: PATH: what\n", the path as people read it.
void message_line(const std::string& path, const std::string& what, std::string* line) {
    line->assign("velmo-scan: ");
    append_name_for_people(path, line);
    line->append(": ").append(what).push_back('\n');
}

}  // namespace

namespace {

void scan_and_write(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                    FileResult* result);

// A record that could not have the memory it needs, in place of whatever
// part of it was made.
void out_of_memory(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                   std::size_t before, FileResult* result) {
    out->resize(before);
    // What the failed record made is given back first, and its file closed.
    close_header_window(&buffers->window);
    buffers->json = JsonBuffer{};
    buffers->record = ScanRecord{};
    buffers->window = HeaderWindow{};
    Input instead{};
    instead.path = input.path;
    instead.scan = false;
    instead.status = ERR_OUT_OF_MEMORY;
    instead.reason = "out of memory (the record needs more memory than can be had)";
    try {
        scan_and_write(instead, options, buffers, out, result);
    } catch (const std::bad_alloc&) {
        out->resize(before);
        result->out_size = 0;
        result->failed = true;
        result->requirement_failed = false;
        result->directory = false;
        result->skipped = false;
        result->status = ERR_OUT_OF_MEMORY;
        result->record_left_to_writer = true;
    }
}

}  // namespace

void scan_one_input(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                    FileResult* result) {
    const std::size_t before = out->size();
    try {
        scan_and_write(input, options, buffers, out, result);
    } catch (const std::bad_alloc&) {
        out_of_memory(input, options, buffers, out, before, result);
    }
}

namespace {

void scan_and_write(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                    FileResult* result) {
    ScanRecord* const record = &buffers->record;
    result->out_size = 0;
    result->err_line.clear();
    result->sarif.clear();
    result->sbom.ref.clear();
    result->requirement_failed = false;
    result->directory = false;
    result->record_left_to_writer = false;
    result->skipped = false;
    record->parts = options.parts;
    if (input.scan) {
        scan_file(input.path, &buffers->window, record,
                  ScanSettings{options.checksum, options.parts, !options.required.empty(), options.verify_signature,
                               options.stop, options.trust, options.fuzzy_hashes});
        if (input.may_be_directory && record->problem == PROBLEM_DIRECTORY) {
            result->failed = false;
            result->directory = true;
            return;
        }
        if (options.images_only && input.walked && record->status == ERR_NOT_AN_IMAGE && !record->pe_signature) {
            // Not a PE file at all (a README beside the DLLs): counted, not recorded.
            result->failed = false;
            result->skipped = true;
            result->status = record->status;
            return;
        }
    } else {
        if (options.images_only && input.walked && input.unfollowed_link) {
            // A link not followed is no PE file of the tree: counted, not recorded.
            result->failed = false;
            result->skipped = true;
            result->status = input.status;
            return;
        }
        record->path = input.path;
        record->status = input.status;
        record->reason = input.reason;
        record->has_file_size = false;
    }
    result->failed = record->status != STATUS_OK;
    result->status = record->status;
    if (!result->failed && !options.required.empty()) {
        const std::string failed = failed_checks(*record, options.required);
        if (!failed.empty()) {
            result->requirement_failed = true;
            message_line(record->path, "fails " + failed, &result->err_line);
            if (sarif_asked(options)) {
                append_sarif_results(*record, options.required, options.root, &result->sarif);
            }
        }
    }
    const std::size_t before = out->size();
    switch (options.form) {
        case FORM_TEXT:
            if (result->failed) message_line(record->path, record->reason, &result->err_line);
            append_text(*record, out);
            break;
        case FORM_SARIF:
            // The log comes at the end; a file without headers says why here.
            if (result->failed) message_line(record->path, record->reason, &result->err_line);
            break;
        case FORM_CYCLONEDX:
            // The document comes at the end; a file that could not be read
            // is a component with its reason, and said on standard error.
            if (result->failed) message_line(record->path, record->reason, &result->err_line);
            make_sbom_entry(*record, options.root, &result->sbom);
            break;
        case FORM_JSONL: append_jsonl(*record, &buffers->json, out); break;
        case FORM_CSV:
            // The tables of parts have no row for a record without headers:
            // its reason goes to standard error, as in the text form.
            if (result->failed && options.csv_table != CSV_IMAGES) {
                message_line(record->path, record->reason, &result->err_line);
            }
            append_csv_rows(*record, options.csv_table, out);
            break;
    }
    result->out_size = out->size() - before;
}

}  // namespace

}  // namespace velmo
