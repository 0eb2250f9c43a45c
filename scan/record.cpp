#include "scan/record.h"

#include "image/pe_format.h"
#include "image/pe_values.h"
#include "image/status.h"

namespace velmo {

namespace {

void fail(ScanRecord* r, int status, std::string reason) {
    r->status = status;
    r->reason = std::move(reason);
}

// Pieces of the checksum's whole-file read: large enough for the speed of
// the disk, even so that words never straddle two.
constexpr std::uint64_t CHECKSUM_PIECE = 1 << 20;

// The debug directory and the data of its entries that are decoded, a read
// each, through `read` (as finish_record's). The entries keep their memory
// (their strings and vectors) from one file to the next.
template <typename Read>
void read_debug_info(ScanRecord* r, Read& read) {
    DebugInfo& info = r->debug;
    info.readable = true;
    info.reason.clear();
    info.entries.clear();
    info.entries_in_directory = 0;
    FileSpan span{};
    if (!locate_debug_directory(*r, &span, &info.reason)) {
        info.readable = info.reason.empty();
        return;
    }
    std::string problem;
    ByteView bytes{nullptr, 0};
    if (!read(span.offset, span.size, &bytes, &problem)) {
        info.readable = false;
        info.reason = "the debug directory cannot be read: " + problem;
        return;
    }
    decode_debug_directory(bytes, r->data_directories[PE_DIRECTORY_DEBUG].Size, &info);
    for (DebugEntry& e : info.entries) {
        std::string why;
        if (!locate_debug_data(*r, e, &span, &why)) {
            e.data_problem = why;
            continue;
        }
        if (!read(span.offset, span.size, &bytes, &problem)) {
            e.data_problem = "its data cannot be read: " + problem;
            continue;
        }
        decode_debug_data(bytes, &e);
    }
}

// The checks that read more of the file than its headers, through `read`:
// bool read(offset, length, bytes, problem text), which sets the view
// `bytes` to exactly `length` bytes of the file (read into memory made that
// long where it is read, or the file's own bytes when it is held in memory).
template <typename Read>
void finish_record(ScanRecord* r, ScanSettings settings, Read read) {
    // Worked out in the record itself, whose reason text keeps its memory
    // from one file to the next.
    LoadConfig& lc = r->load_config;
    lc = LoadConfig{};
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (locate_load_config(*r, &offset, &length, &lc.absent_because)) {
        std::string problem;
        ByteView bytes{nullptr, 0};
        if (read(offset, length, &bytes, &problem)) {
            lc = decode_load_config(*r, bytes.data, length);
        } else {
            lc.absent_because = "the load configuration cannot be read: " + problem;
        }
    }
    judge(*r, lc, r->checks);
    read_debug_info(r, read);
    if (!settings.checksum) return;
    ChecksumState state{0, 0, r->dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER +
                                  OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r->layout]};
    for (std::uint64_t at = 0; at < r->file_size; at += CHECKSUM_PIECE) {
        const std::uint64_t n = r->file_size - at < CHECKSUM_PIECE ? r->file_size - at : CHECKSUM_PIECE;
        std::string problem;
        ByteView bytes{nullptr, 0};
        if (!read(at, n, &bytes, &problem)) {
            fail(r, ERR_READ_FAILED, "the file cannot be read whole for its checksum: " + problem);
            return;
        }
        checksum_add(&state, bytes.data, bytes.size);
    }
    r->has_checksum = true;
    r->checksum_stored = static_cast<std::uint32_t>(r->optional_header[OH_CheckSum]);
    r->checksum_computed = checksum_finish(state, r->file_size);
}

}  // namespace

void scan_bytes(const FileBytes& f, ScanRecord* r) {
    r->problem = PROBLEM_NONE;
    r->has_checksum = false;
    decode_headers(f, r);
}

void scan_open_window(HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    scan_bytes(window_bytes(*window), r);
    if (r->status == STATUS_OK) {
        std::vector<std::uint8_t>& more = window->more;  // kept from one file to the next
        finish_record(r, settings, [&](std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why) {
            FileProblem p = PROBLEM_NONE;
            more.resize(static_cast<std::size_t>(n));
            if (read_more(window, at, n, more.data(), &p) != STATUS_OK) {
                *why = problem_text(p);
                return false;
            }
            *bytes = ByteView{more.data(), more.size()};
            return true;
        });
    }
    // Whatever the record says, it may rest on bytes of two versions.
    FileProblem problem = PROBLEM_NONE;
    const int status = confirm_header_window(window, &problem);
    if (status != STATUS_OK) {
        r->problem = problem;
        r->has_checksum = false;
        fail(r, status, problem_text(problem));
    }
    close_header_window(window);
}

void scan_file(const std::string& path, HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    for (int read = 1;; ++read) {
        r->path = path;
        r->has_checksum = false;
        r->problem = PROBLEM_NONE;
        FileProblem problem = PROBLEM_NONE;
        const int status = open_header_window(path.c_str(), window, &problem);
        if (status != STATUS_OK) {
            r->file_size = window->file_size;
            r->problem = problem;
            fail(r, status, problem_text(problem));
            return;
        }
        scan_open_window(window, r, settings);
        if (r->problem != PROBLEM_CHANGED || read == CHANGED_FILE_READS) {
            return;
        }
    }
}

void scan_memory(ByteView file, ScanRecord* r, ScanSettings settings) {
    scan_bytes(memory_bytes(file), r);
    if (r->status == STATUS_OK) {
        finish_record(r, settings, [&](std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why) {
            if (at > file.size || n > file.size - at) {
                *why = "the file ended early";
                return false;
            }
            *bytes = ByteView{file.data + at, static_cast<std::size_t>(n)};
            return true;
        });
    }
}

namespace {

// Writes `value` as `digits` decimal digits, zero-padded.
char* put_digits(char* p, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

}  // namespace

void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]) {
    // Days to a civil date (proleptic Gregorian), so that no C run time's
    // limits on time_t come into it. A 32-bit stamp ends in 2106: the year
    // has four digits.
    const std::int64_t days = stamp / 86400;
    const std::uint32_t second_of_day = stamp % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char* p = put_digits(text, static_cast<std::uint32_t>(year), 4);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(month), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(day), 2);
    *p++ = 'T';
    p = put_digits(p, second_of_day / 3600, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day % 60, 2);
    *p++ = 'Z';
    *p = '\0';
}

std::string iso8601_utc(std::uint32_t stamp) {
    char text[ISO8601_UTC_SIZE];
    iso8601_utc(stamp, text);
    return text;
}

}  // namespace velmo
