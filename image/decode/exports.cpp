#include "exports.h"

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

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
        out->fields[f] = read_field(bytes, EXPORT_DIRECTORY_FIELDS[f], LAYOUT_PE32);
    }
    constexpr std::uint64_t MAX_NAME = 512;
    FileSpan span{};
    if (!map_rva(h, out->fields[EXP_Name], MAX_NAME, "the export directory's Name", &span, &out->name_problem)) {
        return;
    }
    if (!read_bytes(reader, span.offset, span.size, &bytes, &out->name_problem)) return;
    std::size_t n = 0;
    while (n < bytes.size && bytes.data[n] != 0) ++n;
    if (n == bytes.size) {
        out->name_problem = "the export directory's Name has no end within " + std::to_string(bytes.size) + " bytes";
        return;
    }
    out->name.assign(reinterpret_cast<const char*>(bytes.data), n);
}

}  // namespace velmo
