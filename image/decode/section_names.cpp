#include "section_names.h"

#include <cstring>

#include "header_records.h"

namespace velmo {

bool section_name_offset(std::uint64_t name, std::uint64_t* offset) {
    if ((name & 0xFF) != '/') return false;
    std::uint64_t n = 0;
    unsigned digits = 0;
    for (unsigned i = 1; i < 8; ++i) {
        const auto c = static_cast<unsigned char>(name >> (8 * i));
        if (c == 0) break;
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        ++digits;
    }
    if (digits == 0) return false;
    *offset = n;
    return true;
}

void read_section_long_names(const DecodedHeaders& h, const FileReader& reader, std::vector<SectionLongName>* out) {
    out->resize(h.sections.size());
    const std::uint64_t table =
        h.file_header[FH_PointerToSymbolTable] + h.file_header[FH_NumberOfSymbols] * COFF_SYMBOL_SIZE;
    for (std::size_t i = 0; i < h.sections.size(); ++i) {
        SectionLongName& s = (*out)[i];
        s.present = false;
        s.readable = false;
        s.name.clear();
        s.reason.clear();
        std::uint64_t offset = 0;
        if (!section_name_offset(h.sections[i].Name, &offset)) continue;
        s.present = true;
        if (h.file_header[FH_PointerToSymbolTable] == 0) {
            s.reason = "PointerToSymbolTable is 0: no string table";
            continue;
        }
        const std::uint64_t at = table + offset;
        if (at >= h.file_size) {
            s.reason = "the string table's offset " + std::to_string(offset) + " lies past the file's end";
            continue;
        }
        const std::uint64_t n = h.file_size - at < MAX_SECTION_LONG_NAME ? h.file_size - at : MAX_SECTION_LONG_NAME;
        ByteView bytes{nullptr, 0};
        std::string why;
        if (!read_bytes(reader, at, n, &bytes, &why)) {
            s.reason = "the string table cannot be read: " + why;
            continue;
        }
        const void* nul = std::memchr(bytes.data, 0, bytes.size);
        if (nul == nullptr) {
            s.reason = "the long name has no end within " + std::to_string(bytes.size) + " bytes";
            continue;
        }
        s.readable = true;
        s.name.assign(reinterpret_cast<const char*>(bytes.data),
                      static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data));
    }
}

}  // namespace velmo
