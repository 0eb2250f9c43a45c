/*
 * Finds an image's load configuration through its data directory, reads it in one or two reads and
 * decodes it field by field. read_load_config ties the steps together: locate, read enough to
 * learn Size, work out the extent, read again if that reaches further, then decode. The LoadConfig
 * it fills feeds machine_variant and the cookie functions, which therefore come after it. A field
 * past the bytes read is stored as 0 with its `covered` flag false.
 */
#include "load_config.h"

#include "../format/windows_names.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

namespace {

// Where a field of the load configuration ends, from its start.
std::uint64_t field_end(const FieldInfo& field, Layout layout) {
    return std::uint64_t{field.offset[layout]} + field.width[layout];
}

// A field counts only when its last byte was read: one at offset 60, 4 bytes wide, needs 64 bytes,
// and with 62 it is treated as absent.
bool covers(const LoadConfig& lc, const FieldInfo& field, Layout layout) {
    return lc.bytes_read >= field_end(field, layout);
}

}  // namespace

bool locate_load_config(const DecodedHeaders& r, std::uint64_t* offset, std::uint64_t* available, std::string* why) {
    const IMAGE_DATA_DIRECTORY d = directory_entry(r, PE_DIRECTORY_LOAD_CONFIG);
    if (d.VirtualAddress == 0 || d.Size == 0) {
        *why = "no LOAD_CONFIG directory entry";
        return false;
    }
    FileSpan span{};
    if (!map_rva(r, d.VirtualAddress, LOAD_CONFIG_READ_LIMIT, "the LOAD_CONFIG entry", &span, why)) return false;
    const std::uint64_t size_end = field_end(LOAD_CONFIG_FIELDS[LC_Size], r.layout);
    // Everything after this relies on Size being readable, so a span that holds only part of it
    // counts as no load configuration.
    if (span.size < size_end) {
        *why = "the load configuration's Size field is cut short: " + std::to_string(span.size) +
               " of its bytes lie in the file and its section";
        return false;
    }
    *offset = span.offset;
    *available = span.size;
    return true;
}

std::uint64_t load_config_extent(std::uint64_t size_field, std::uint64_t available) {
    // The PE32 entry serves both layouts, since Size is the structure's first four bytes in each.
    const std::uint64_t size_end = field_end(LOAD_CONFIG_FIELDS[LC_Size], LAYOUT_PE32);
    // With 4096 bytes available, a Size of 0 gives 4, 192 gives 192 and 10000 gives 4096.
    const std::uint64_t want = size_field < size_end ? size_end : size_field;
    return want < available ? want : available;
}

LoadConfig decode_load_config(const DecodedHeaders& r, const std::uint8_t* bytes, std::uint64_t length) {
    LoadConfig lc{};
    lc.present = true;
    const ByteView view{bytes, static_cast<std::size_t>(length)};
    lc.size = read_field(view, LOAD_CONFIG_FIELDS[LC_Size], r.layout);
    lc.directory_size = directory_entry(r, PE_DIRECTORY_LOAD_CONFIG).Size;
    lc.bytes_read = length;
    // SEHandlerTable lies just before SEHandlerCount, so covering the count covers both.
    lc.has_se_handlers = covers(lc, LOAD_CONFIG_FIELDS[LC_SEHandlerCount], r.layout);
    lc.has_guard_flags = covers(lc, LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout);
    if (lc.has_se_handlers) {
        lc.se_handler_table = read_field(view, LOAD_CONFIG_FIELDS[LC_SEHandlerTable], r.layout);
        lc.se_handler_count = read_field(view, LOAD_CONFIG_FIELDS[LC_SEHandlerCount], r.layout);
    }
    if (lc.has_guard_flags) {
        lc.guard_flags = read_field(view, LOAD_CONFIG_FIELDS[LC_GuardFlags], r.layout);
    }
    for (unsigned f = 0; f < LOAD_CONFIG_FIELD_COUNT; ++f) {
        // Size is read whatever it says, even a Size too small to hold itself.
        lc.covered[f] = f == LC_Size || covers(lc, LOAD_CONFIG_FIELDS[f], r.layout);
        // The 0 stored for an uncovered field looks the same as a 0 in the file; only `covered`
        // tells them apart.
        lc.fields[f] = lc.covered[f] ? read_field(view, LOAD_CONFIG_FIELDS[f], r.layout) : 0;
    }
    return lc;
}

// On failure only `present` and `absent_because` are set and the other members stay as they were,
// so test `present` before using them.
void read_load_config(const DecodedHeaders& r, const FileReader& reader, LoadConfig* lc) {
    lc->present = false;
    lc->absent_because.clear();
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    if (!locate_load_config(r, &offset, &available, &lc->absent_because)) return;
    // locate_load_config has made sure that `available` holds at least Size, so the first read can
    // yield it.
    const std::uint64_t first = available < LOAD_CONFIG_SIZE[r.layout] ? available : LOAD_CONFIG_SIZE[r.layout];
    std::string problem;
    ByteView bytes{nullptr, 0};
    std::uint64_t size = 0;
    bool ok = read_bytes(reader, offset, first, &bytes, &problem);
    if (ok) size = read_field(bytes, LOAD_CONFIG_FIELDS[LC_Size], r.layout);
    const std::uint64_t length = load_config_extent(size, available);
    // The second read starts at the structure's beginning again, because decoding needs one
    // unbroken view. If the first took 200 bytes and Size says 256, all 256 are read.
    if (ok && length > first) ok = read_bytes(reader, offset, length, &bytes, &problem);
    if (ok) {
        *lc = decode_load_config(r, bytes.data, length);
    } else {
        lc->absent_because = "the load configuration cannot be read: " + problem;
    }
}

const char* machine_variant(const DecodedHeaders& r, const LoadConfig& lc) {
    if (!lc.present || !lc.covered[LC_CHPEMetadataPointer] || lc.fields[LC_CHPEMetadataPointer] == 0) return nullptr;
    switch (r.file_header[FH_Machine]) {
        case PE_MACHINE_AMD64: return "ARM64EC";
        case PE_MACHINE_ARM64: return "ARM64X";
        case PE_MACHINE_I386: return "CHPE";
        default: return nullptr;
    }
}

// Doesn't check that SecurityCookie is covered or nonzero; read_cookie does that before calling.
bool locate_cookie(const DecodedHeaders& r, const LoadConfig& lc, std::uint64_t* offset, std::uint64_t* size,
                   std::string* why) {
    const std::uint64_t address = lc.fields[LC_SecurityCookie];
    const std::uint64_t base = r.optional_header[OH_ImageBase];
    const std::uint64_t width = r.layout == LAYOUT_PE32_PLUS ? 8 : 4;
    // The subtraction below is unsigned and would wrap for an address under ImageBase. Otherwise
    // 0x403004 with a base of 0x400000 gives RVA 0x3004.
    if (address < base) {
        *why = "SecurityCookie " + hex_text(address) + " lies below ImageBase " + hex_text(base);
        return false;
    }
    FileSpan span{};
    if (!map_rva(r, address - base, width, "SecurityCookie", &span, why)) return false;
    // A cookie of which only some bytes lie in the file is refused, not read as a shorter value.
    if (span.size < width) {
        *why = "SecurityCookie " + hex_text(address) + " lies at the end of its section's raw data or the file";
        return false;
    }
    *offset = span.offset;
    *size = width;
    return true;
}

bool read_cookie(const DecodedHeaders& r, const LoadConfig& lc, const FileReader& reader, std::uint64_t* cookie,
                 std::string* why) {
    if (!lc.present || !lc.covered[LC_SecurityCookie] || lc.fields[LC_SecurityCookie] == 0) return false;
    std::uint64_t at = 0;
    std::uint64_t width = 0;
    if (!locate_cookie(r, lc, &at, &width, why)) return false;
    ByteView bytes{nullptr, 0};
    std::string problem;
    if (!read_bytes(reader, at, width, &bytes, &problem)) {
        *why = "it cannot be read: " + problem;
        return false;
    }
    return read_le(bytes, 0, static_cast<unsigned>(width), cookie);
}

}  // namespace velmo
