#include "scan/scan.h"

#include <cerrno>
#include <cstring>

#include "scan/record.h"

namespace velmo {

namespace {

// Records are formatted into one buffer and written in large pieces.
constexpr std::size_t FLUSH_AT = 1 << 16;

bool flush(std::string* buffer, std::FILE* out) {
    const bool ok = buffer->empty() || std::fwrite(buffer->data(), 1, buffer->size(), out) == buffer->size();
    buffer->clear();
    return ok;
}

}  // namespace

int run_scan(const ScanOptions& options, std::FILE* out, std::FILE* err) {
    Inputs inputs{options.inputs, options.paths, 0, nullptr, {}};
    if (!options.files_from.empty()) {
        inputs.list = options.files_from == "-" ? stdin : std::fopen(options.files_from.c_str(), "rb");
        if (inputs.list == nullptr) {
            std::fprintf(err, "velmo-scan: %s: %s\n", options.files_from.c_str(), std::strerror(errno));
            return SCAN_USAGE_ERROR;
        }
    }
    std::string buffer;
    if (options.form == FORM_CSV) append_csv_header(&buffer);
    int result = SCAN_ALL_REPORTED;
    bool written = true;
    HeaderWindow window{};
    ScanRecord record{};
    Input input{};
    while (next_input(&inputs, &input)) {
        if (input.scan) {
            scan_file(input.path, &window, &record);
        } else {
            record.path = input.path;
            record.status = input.status;
            record.reason = input.reason;
        }
        if (record.status != STATUS_OK) {
            result = SCAN_SOME_FAILED;
        }
        switch (options.form) {
            case FORM_TEXT:
                if (record.status != STATUS_OK) {
                    // In order with the reports before it.
                    written = flush(&buffer, out) && written;
                    std::fprintf(err, "velmo-scan: %s: %s\n", record.path.c_str(), record.reason.c_str());
                }
                append_text(record, &buffer);
                break;
            case FORM_JSONL: append_jsonl(record, &buffer); break;
            case FORM_CSV: append_csv_row(record, &buffer); break;
        }
        if (buffer.size() >= FLUSH_AT) {
            written = flush(&buffer, out) && written;
        }
    }
    if (inputs.list != nullptr && inputs.list != stdin) {
        std::fclose(inputs.list);
    }
    written = flush(&buffer, out) && written;
    if (std::fflush(out) != 0 || std::ferror(out) != 0 || !written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return SCAN_USAGE_ERROR;
    }
    return result;
}

}  // namespace velmo
