#include "scan/record.h"

#include <charconv>
#include <cstring>

#include "image/pe_format.h"
#include "image/status.h"

namespace velmo {

namespace {

// A header that starts `offset` bytes past e_lfanew, and whether a field
// there reaches past the end of the file.
struct Header {
    ByteView bytes;
    std::uint64_t file_offset;
    std::uint64_t file_size;
};

Header header_at(const FileBytes& f, std::uint64_t offset) {
    return Header{view_from(f.nt, offset), f.nt_offset + offset, f.file_size};
}

bool past_end(const Header& h, std::uint64_t offset, unsigned width) {
    return h.file_offset + offset + width > h.file_size;
}

// One field, and a note of it when the file ends before it does.
std::uint64_t field(const Header& h, const FieldInfo& f, Layout layout, const char* prefix,
                    std::vector<std::string>* zero_filled) {
    if (f.width[layout] == 0) return 0;
    if (zero_filled != nullptr && past_end(h, f.offset[layout], f.width[layout])) {
        zero_filled->push_back(std::string(prefix) + f.name);
    }
    return read_field(h.bytes, f, layout);
}

template <std::size_t N>
void fields(const Header& h, const FieldInfo (&table)[N], Layout layout, const char* prefix, std::uint64_t* out,
            std::vector<std::string>* zero_filled) {
    for (std::size_t i = 0; i < N; ++i) out[i] = field(h, table[i], layout, prefix, zero_filled);
}

// Notes entries [first, last] of a table as filled: one by one, or as a run.
void note_entries(const char* table, std::uint64_t first, std::uint64_t last, std::vector<std::string>* out) {
    if (first == last) {
        out->push_back(std::string(table) + "[" + std::to_string(first) + "]");
    } else {
        out->push_back(std::string(table) + "[" + std::to_string(first) + ".." + std::to_string(last) + "]");
    }
}

void decode_directories(const FileBytes& f, ScanRecord* r) {
    const std::uint64_t count = r->optional_header[OH_NumberOfRvaAndSizes];
    const std::uint32_t n = count < MAX_DATA_DIRECTORIES ? static_cast<std::uint32_t>(count) : MAX_DATA_DIRECTORIES;
    const std::uint64_t base = NT_OPTIONAL_HEADER + OPTIONAL_HEADER_SIZE[r->layout];
    std::uint64_t run = 0;
    bool in_run = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Header h = header_at(f, base + i * DATA_DIRECTORY_SIZE);
        IMAGE_DATA_DIRECTORY d{};
        d.VirtualAddress = static_cast<std::uint32_t>(field(h, DATA_DIRECTORY_FIELDS[DD_VirtualAddress], LAYOUT_PE32, "", nullptr));
        d.Size = static_cast<std::uint32_t>(field(h, DATA_DIRECTORY_FIELDS[DD_Size], LAYOUT_PE32, "", nullptr));
        r->data_directories.push_back(d);
        const bool filled = past_end(h, 0, DATA_DIRECTORY_SIZE);
        if (filled && !in_run) {
            run = i;
            in_run = true;
        }
        if (!filled && in_run) {
            note_entries("data_directories", run, i - 1, &r->zero_filled);
            in_run = false;
        }
    }
    if (in_run) note_entries("data_directories", run, n - 1, &r->zero_filled);
}

// The entries that start inside the file; those wholly past its end would
// be all zero, so they are named as one run in zero_filled instead (a
// NumberOfSections of 65535 in a small file gives one line, not 65535
// empty entries).
void decode_sections(const FileBytes& f, ScanRecord* r) {
    const std::uint64_t count = r->file_header[FH_NumberOfSections];
    const std::uint64_t table = NT_OPTIONAL_HEADER + r->file_header[FH_SizeOfOptionalHeader];
    for (std::uint64_t i = 0; i < count; ++i) {
        const Header h = header_at(f, table + i * SECTION_HEADER_SIZE);
        if (past_end(h, 0, 1)) {
            note_entries("sections", i, count - 1, &r->zero_filled);
            return;
        }
        IMAGE_SECTION_HEADER s{};
        if (!past_end(h, 0, SECTION_HEADER_SIZE)) {
            // The usual case, the whole entry in the file: each field read
            // at its constant place, with nothing to name.
#define VELMO_SET(name, ...) \
    s.name = static_cast<decltype(s.name)>(read_field(h.bytes, SECTION_HEADER_FIELDS[SH_##name], LAYOUT_PE32));
            VELMO_SECTION_HEADER_FIELDS(VELMO_SET)
#undef VELMO_SET
        } else {
            std::uint64_t v[SECTION_HEADER_FIELD_COUNT];
            const std::string prefix = "sections[" + std::to_string(i) + "].";
            fields(h, SECTION_HEADER_FIELDS, LAYOUT_PE32, prefix.c_str(), v, &r->zero_filled);
#define VELMO_SET(name, ...) s.name = static_cast<decltype(s.name)>(v[SH_##name]);
            VELMO_SECTION_HEADER_FIELDS(VELMO_SET)
#undef VELMO_SET
        }
        r->sections.push_back(s);
    }
}

void fail(ScanRecord* r, int status, std::string reason) {
    r->status = status;
    r->reason = std::move(reason);
}

}  // namespace

void scan_bytes(const FileBytes& f, ScanRecord* r) {
    r->status = STATUS_OK;
    r->reason.clear();
    r->problem = PROBLEM_NONE;
    r->file_size = f.file_size;
    for (std::uint64_t& v : r->dos_header) v = 0;
    for (std::uint64_t& v : r->file_header) v = 0;
    for (std::uint64_t& v : r->optional_header) v = 0;
    r->layout = LAYOUT_PE32;
    r->magic_matches_layout = false;
    r->data_directories.clear();
    r->sections.clear();
    r->zero_filled.clear();
    r->has_checksum = false;

    if (f.file_size == 0) return fail(r, ERR_NOT_AN_IMAGE, "empty file");
    if (f.file_size < DOS_HEADER_SIZE) {
        return fail(r, ERR_NOT_AN_IMAGE, "file too short for a DOS header (" + std::to_string(f.file_size) + " bytes)");
    }
    const Header dos{f.start, 0, f.file_size};
    fields(dos, DOS_HEADER_FIELDS, LAYOUT_PE32, "dos_header.", r->dos_header, nullptr);
    if (r->dos_header[DOS_e_magic] != IMAGE_DOS_SIGNATURE) return fail(r, ERR_NOT_AN_IMAGE, "no MZ signature");
    const std::uint64_t e_lfanew = r->dos_header[DOS_e_lfanew];
    if (e_lfanew >= f.file_size) {
        return fail(r, ERR_NOT_AN_IMAGE, "e_lfanew " + hex_text(e_lfanew) + " beyond the end of the file");
    }
    const Header nt = header_at(f, 0);
    std::uint64_t signature = 0;
    const FieldInfo& sig = NT_HEADERS_FIELDS[NT_Signature];
    if (!read_le(nt.bytes, sig.offset[0], sig.width[0], &signature) || signature != IMAGE_NT_SIGNATURE) {
        return fail(r, ERR_NOT_AN_IMAGE, "no PE signature at " + hex_text(e_lfanew));
    }
    if (past_end(nt, NT_FILE_HEADER, static_cast<unsigned>(FILE_HEADER_SIZE))) {
        return fail(r, ERR_NOT_AN_IMAGE, "file header cut short");
    }
    fields(header_at(f, NT_FILE_HEADER), FILE_HEADER_FIELDS, LAYOUT_PE32, "file_header.", r->file_header, nullptr);

    const Header oh = header_at(f, NT_OPTIONAL_HEADER);
    const std::uint64_t magic = field(oh, OPTIONAL_HEADER_FIELDS[OH_Magic], LAYOUT_PE32, "", nullptr);
    const std::uint64_t machine = r->file_header[FH_Machine];
    if (machine == IMAGE_FILE_MACHINE_I386) {
        r->layout = LAYOUT_PE32;
    } else if (machine == IMAGE_FILE_MACHINE_AMD64) {
        r->layout = LAYOUT_PE32_PLUS;
    } else {
        r->layout = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    }
    r->magic_matches_layout = magic == (r->layout == LAYOUT_PE32 ? IMAGE_NT_OPTIONAL_HDR32_MAGIC : IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    fields(oh, OPTIONAL_HEADER_FIELDS, r->layout, "optional_header.", r->optional_header, &r->zero_filled);
    decode_directories(f, r);
    decode_sections(f, r);
}

namespace {

// Pieces of the checksum's whole-file read: large enough for the speed of
// the disk, even so that words never straddle two.
constexpr std::uint64_t CHECKSUM_PIECE = 1 << 20;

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

void scan_open_window(HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
    r->has_checksum = false;
    r->problem = PROBLEM_NONE;
    scan_bytes(window_bytes(*window), r);
    if (r->status == STATUS_OK) {
        std::vector<std::uint8_t>& more = window->more;  // kept from one file to the next
        finish_record(r, settings, [&](std::uint64_t at, std::uint64_t n, ByteView* bytes, std::string* why) {
            FileProblem p = PROBLEM_NONE;
            more.resize(static_cast<std::size_t>(n));
            if (read_more(*window, at, n, more.data(), &p) != STATUS_OK) {
                *why = problem_text(p);
                return false;
            }
            *bytes = ByteView{more.data(), more.size()};
            return true;
        });
    }
    close_header_window(window);
}

void scan_file(const std::string& path, HeaderWindow* window, ScanRecord* r, ScanSettings settings) {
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

std::size_t hex_chars(std::uint64_t value, char (&text)[2 + 16]) {
    text[0] = '0';
    text[1] = 'x';
    return static_cast<std::size_t>(std::to_chars(text + 2, text + sizeof text, value, 16).ptr - text);
}

std::string hex_text(std::uint64_t value) {
    char text[2 + 16];
    return std::string(text, hex_chars(value, text));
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
