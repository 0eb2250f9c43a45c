/*
 * Reads the COR20 header that the COM_DESCRIPTOR entry points to, then follows its MetaData
 * address to the version string in the metadata root. The two steps fail apart: trouble with the
 * header clears `readable` and fills `reason`, while trouble with the metadata fills
 * `metadata_problem` and leaves the header's fields in place.
 */
#include "clr.h"

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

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
    // A span shorter than asked is no error by itself: only the fixed root must be whole, and
    // Length is checked against what was read.
    if (!map_rva(h, out->fields[COR_MetaData_VirtualAddress], METADATA_ROOT_SIZE + MAX_VERSION, "the .NET metadata",
                 &span, &out->metadata_problem)) {
        return;
    }
    if (span.size < METADATA_ROOT_SIZE) {
        out->metadata_problem = "the .NET metadata root is cut short";
        return;
    }
    if (!read_bytes(reader, span.offset, span.size, &bytes, &out->metadata_problem)) return;
    // The bytes 42 53 4A 42, read as a little-endian number.
    if (read_field(bytes, METADATA_ROOT_FIELDS[MDR_Signature], LAYOUT_PE32) != 0x424A5342) {  // "BSJB"
        out->metadata_problem = "the .NET metadata has no BSJB signature";
        return;
    }
    const std::uint64_t length = read_field(bytes, METADATA_ROOT_FIELDS[MDR_Length], LAYOUT_PE32);
    const ByteView text = view_from(bytes, METADATA_ROOT_SIZE);
    // With this check made first, the scan for the NUL needs no bound but `length`.
    if (length > MAX_VERSION || length > text.size) {
        out->metadata_problem = "the .NET metadata's version string of " + std::to_string(length) +
                                " bytes is longer than the " + std::to_string(text.size) + " bytes read";
        return;
    }
    std::size_t n = 0;
    while (n < length && text.data[n] != 0) ++n;
    out->metadata_version.assign(reinterpret_cast<const char*>(text.data), n);
}

}  // namespace velmo
