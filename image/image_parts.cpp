/*
 * Decodes what a few data directories of a PE image point to, and works out which bytes follow its
 * sections. The three directory readers share one path: reset the output, test the directory's
 * RVA, map and read the fixed part, decode its fields, then follow one of those fields to a string
 * or an array. A failure in the fixed part clears `readable` and fills `reason`; a failure further
 * on fills a separate problem string and leaves the decoded fields usable. The overlay is computed
 * from the decoded headers alone. No state is kept between calls, so their order does not matter.
 */
#include "image/image_parts.h"

#include "image/pe_headers.h"
#include "image/pe_values.h"
#include "image/rva.h"

namespace velmo {

namespace {

// The loader finds the export, TLS and COM_DESCRIPTOR directories by their
// RVA alone (the export entry's Size only tells forwarders apart), so a
// Size of 0 does not make them absent.
bool has_directory(const DecodedHeaders& h, unsigned index) { return directory_entry(h, index).VirtualAddress != 0; }

// A directory's fixed part, read whole; false and `why` when it cannot be.
bool read_directory(const DecodedHeaders& h, const FileReader& reader, unsigned index, std::uint64_t size,
                    const char* what, ByteView* bytes, std::string* why) {
    FileSpan span{};
    if (!map_rva(h, directory_entry(h, index).VirtualAddress, size, what, &span, why)) return false;
    // map_rva can succeed with a span shorter than was asked for, so its result alone does not
    // prove that the whole structure is in the file.
    if (span.size < size) {
        *why = std::string(what) + " is cut short (" + std::to_string(span.size) + " of " + std::to_string(size) +
               " bytes)";
        return false;
    }
    return read_bytes(reader, span.offset, size, bytes, why);
}

}  // namespace

// Overwrites all of `out`, so one struct can serve file after file. An absent directory leaves
// `readable` true and the fields zero, so `present` has to be tested first.
void read_exports(const DecodedHeaders& h, const FileReader& reader, Exports* out) {
    out->present = has_directory(h, PE_DIRECTORY_EXPORT);
    out->readable = true;
    out->reason.clear();
    out->name.clear();
    out->name_problem.clear();
    for (std::uint64_t& f : out->fields) f = 0;
    if (!out->present) return;
    ByteView bytes{nullptr, 0};
    if (!read_directory(h, reader, PE_DIRECTORY_EXPORT, EXPORT_DIRECTORY_SIZE, "the EXPORT entry", &bytes,
                        &out->reason)) {
        out->readable = false;
        return;
    }
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) {
        // The export directory has the same layout in PE32 and PE32+ images, so the layout is
        // fixed here rather than taken from `h`.
        out->fields[f] = read_field(bytes, EXPORT_DIRECTORY_FIELDS[f], LAYOUT_PE32);
    }
    constexpr std::uint64_t MAX_NAME = 512;
    FileSpan span{};
    if (!map_rva(h, out->fields[EXP_Name], MAX_NAME, "the export directory's Name", &span, &out->name_problem)) {
        return;
    }
    // The fields are already copied out, so `bytes` can be reused. The span may hold fewer than
    // MAX_NAME bytes, and what there is gets searched.
    if (!read_bytes(reader, span.offset, span.size, &bytes, &out->name_problem)) return;
    std::size_t n = 0;
    while (n < bytes.size && bytes.data[n] != 0) ++n;
    // No NUL was found, so the name is reported as a problem rather than stored truncated. A NUL
    // in the first byte gives an empty name and no problem.
    if (n == bytes.size) {
        out->name_problem = "the export directory's Name has no end within " + std::to_string(bytes.size) + " bytes";
        return;
    }
    out->name.assign(reinterpret_cast<const char*>(bytes.data), n);
}

// Unlike the other two directories, this one holds pointer-sized fields, so both its size and its
// decoding follow the image's layout.
void read_tls(const DecodedHeaders& h, const FileReader& reader, Tls* out) {
    out->present = has_directory(h, PE_DIRECTORY_TLS);
    out->readable = true;
    out->reason.clear();
    out->callbacks = 0;
    out->callbacks_problem.clear();
    for (std::uint64_t& f : out->fields) f = 0;
    if (!out->present) return;
    ByteView bytes{nullptr, 0};
    if (!read_directory(h, reader, PE_DIRECTORY_TLS, TLS_DIRECTORY_SIZE[h.layout], "the TLS entry", &bytes,
                        &out->reason)) {
        out->readable = false;
        return;
    }
    for (unsigned f = 0; f < TLS_DIRECTORY_FIELD_COUNT; ++f) {
        out->fields[f] = read_field(bytes, TLS_DIRECTORY_FIELDS[f], h.layout);
    }
    // The callbacks: an array of addresses (ImageBase added) up to a zero.
    const std::uint64_t address = out->fields[TLS_AddressOfCallBacks];
    if (address == 0) return;
    const std::uint64_t base = h.optional_header[OH_ImageBase];
    // The subtraction below is unsigned and would wrap to a huge RVA. With ImageBase 0x400000, an
    // address of 0x403000 gives RVA 0x3000.
    if (address < base) {
        out->callbacks_problem = "AddressOfCallBacks lies below ImageBase";
        return;
    }
    const unsigned width = h.layout == LAYOUT_PE32_PLUS ? 8 : 4;
    FileSpan span{};
    if (!map_rva(h, address - base, MAX_TLS_CALLBACKS * width, "the TLS callbacks", &span, &out->callbacks_problem)) {
        return;
    }
    // Rounded down to whole entries: a span of 30 bytes with 8-byte entries reads 24.
    if (!read_bytes(reader, span.offset, span.size - span.size % width, &bytes, &out->callbacks_problem)) return;
    for (std::uint64_t at = 0; at + width <= bytes.size; at += width) {
        std::uint64_t callback = 0;
        read_le(bytes, at, width, &callback);
        if (callback == 0) return;
        ++out->callbacks;
    }
    // Reached only when no zero entry was read; the callbacks counted so far stay in `out`.
    out->callbacks_problem = out->callbacks == MAX_TLS_CALLBACKS
                                 ? "more than " + std::to_string(MAX_TLS_CALLBACKS) + " TLS callbacks: the rest are not counted"
                                 : "the TLS callbacks run to the end of their section without a zero";
}

void read_dotnet(const DecodedHeaders& h, const FileReader& reader, DotNet* out) {
    out->present = has_directory(h, PE_DIRECTORY_COM_DESCRIPTOR);
    out->readable = true;
    out->reason.clear();
    out->metadata_version.clear();
    out->metadata_problem.clear();
    for (std::uint64_t& f : out->fields) f = 0;
    if (!out->present) return;
    ByteView bytes{nullptr, 0};
    if (!read_directory(h, reader, PE_DIRECTORY_COM_DESCRIPTOR, COR20_SIZE, "the COM_DESCRIPTOR entry", &bytes,
                        &out->reason)) {
        out->readable = false;
        return;
    }
    for (unsigned f = 0; f < COR20_FIELD_COUNT; ++f) out->fields[f] = read_field(bytes, COR20_FIELDS[f], LAYOUT_PE32);
    // The metadata root: "BSJB", its versions, and the version string of
    // Length bytes (at most 255), NUL-padded.
    constexpr std::uint64_t MAX_VERSION = 255;
    FileSpan span{};
    if (!map_rva(h, out->fields[COR_MetaData_VirtualAddress], METADATA_ROOT_SIZE + MAX_VERSION, "the .NET metadata",
                 &span, &out->metadata_problem)) {
        return;
    }
    // Only the fixed root must be whole; the span may end before all 255 bytes allowed for the
    // version string.
    if (span.size < METADATA_ROOT_SIZE) {
        out->metadata_problem = "the .NET metadata root is cut short";
        return;
    }
    if (!read_bytes(reader, span.offset, span.size, &bytes, &out->metadata_problem)) return;
    if (read_field(bytes, METADATA_ROOT_FIELDS[MDR_Signature], LAYOUT_PE32) != 0x424A5342) {  // "BSJB"
        out->metadata_problem = "the .NET metadata has no BSJB signature";
        return;
    }
    const std::uint64_t length = read_field(bytes, METADATA_ROOT_FIELDS[MDR_Length], LAYOUT_PE32);
    const ByteView text = view_from(bytes, METADATA_ROOT_SIZE);
    // Length comes from the file, so it is checked against the bytes really read before the loop
    // below indexes by it.
    if (length > MAX_VERSION || length > text.size) {
        out->metadata_problem = "the .NET metadata's version string of " + std::to_string(length) +
                                " bytes is longer than the " + std::to_string(text.size) + " bytes read";
        return;
    }
    std::size_t n = 0;
    while (n < length && text.data[n] != 0) ++n;
    // Stops at the padding: a Length of 12 holding "v4.0.30319" and two NULs gives 10 characters.
    // A string that fills Length without a NUL is accepted too.
    out->metadata_version.assign(reinterpret_cast<const char*>(text.data), n);
}

// Takes the furthest end of any section's raw data, so the order of the section table does not
// matter. `end` never passes the file size, which keeps the unsigned subtractions from wrapping.
Overlay find_overlay(const DecodedHeaders& h) {
    Overlay o{};
    std::uint64_t end = h.optional_header[OH_SizeOfHeaders] < h.file_size ? h.optional_header[OH_SizeOfHeaders]
                                                                          : h.file_size;
    for (const IMAGE_SECTION_HEADER& s : h.sections) {
        if (s.SizeOfRawData == 0) continue;
        const std::uint64_t start = raw_data_start(h, s);
        std::uint64_t last = start + s.SizeOfRawData;
        // Without this, a section starting at 5000 in a 1000-byte file would be clipped to 1000
        // below and hide the whole overlay.
        if (start >= h.file_size) continue;
        if (last > h.file_size) last = h.file_size;
        if (last > end) end = last;
    }
    o.offset = end;
    o.size = h.file_size - end;
    // The certificate table's entry holds a file offset, not an RVA.
    {
        const IMAGE_DATA_DIRECTORY d = directory_entry(h, PE_DIRECTORY_SECURITY);
        if (d.VirtualAddress != 0 && d.Size != 0 && d.VirtualAddress < h.file_size) {
            o.certificate_table_offset = d.VirtualAddress;
            // Compared with the bytes left in the file, because the sum of the two 32-bit fields
            // could wrap.
            o.certificate_table_size =
                d.Size < h.file_size - d.VirtualAddress ? d.Size : h.file_size - d.VirtualAddress;
            // The part of it that lies in the overlay is not counted there.
            const std::uint64_t from = d.VirtualAddress > end ? d.VirtualAddress : end;
            const std::uint64_t to = o.certificate_table_offset + o.certificate_table_size;
            // In a 1000-byte file whose sections end at 800, a table at 700 of 200 bytes overlaps
            // the overlay from 800 to 900, so its size drops from 200 to 100.
            if (to > from) o.size -= to - from;
        }
    }
    return o;
}

}  // namespace velmo
