#include "scan/checks/anomaly_rules.h"

#include "image/format/named_values.h"
#include "image/format/text.h"
#include "image/read/rva.h"

namespace velmo {

// The page of the machines whose pages are not 4 KiB.
std::uint64_t page_size(std::uint64_t machine) {
    switch (machine) {
        case PE_MACHINE_IA64:
        case PE_MACHINE_ALPHA:
        case PE_MACHINE_ALPHA64: return 8192;
        default: return 4096;
    }
}

// A section for a detail: its index and its name, each byte outside
// printable ASCII as \xNN.
std::string section_place(const DecodedHeaders& h, std::size_t i) {
    std::string text = "sections[" + std::to_string(i) + "] (";
    const std::uint64_t name = h.sections[i].Name;
    for (unsigned b = 0; b < 8; ++b) {
        const auto c = static_cast<unsigned char>(name >> (8 * b) & 0xFF);
        if (c == 0) break;
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            char hex[2];
            put_hex_byte(c, false, hex);
            text.append("\\x").append(hex, 2);
        }
    }
    if (text.back() == '(') {
        text.resize(text.size() - 2);  // no name
        return text;
    }
    return text + ")";
}

// The RVAs a section takes: its VirtualSize, or its SizeOfRawData where
// that is zero (as the loader maps it).
std::uint64_t mapped_size(const IMAGE_SECTION_HEADER& s) {
    return s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
}

// The entry point as the loader runs it: a DLL without one has 0, which
// is no entry point at all.
bool has_entry_point(const AnomalyInput& in) {
    return oh(in, OH_AddressOfEntryPoint) != 0 || (fh(in, FH_Characteristics) & PE_FILE_DLL) == 0;
}

// The section that holds the entry point, where one does.
bool entry_in_section(const AnomalyInput& in) {
    return has_entry_point(in) && section_holding(in.h, oh(in, OH_AddressOfEntryPoint)) != nullptr;
}

// The entry point's section for a detail, when its Characteristics have
// (`want` true) or lack (`want` false) `bit`.
bool entry_section_with(const AnomalyInput& in, std::uint32_t bit, bool want, std::string* detail) {
    const std::uint64_t ep = oh(in, OH_AddressOfEntryPoint);
    const IMAGE_SECTION_HEADER* s = section_holding(in.h, ep);
    if (s == nullptr || ((s->Characteristics & bit) != 0) != want) return false;
    detail->append("AddressOfEntryPoint " + hex_text(ep) + " in " +
                   section_place(in.h, static_cast<std::size_t>(s - in.h.sections.data())) + ", Characteristics " +
                   hex_text(s->Characteristics));
    return true;
}

// The word size that a machine's images have, where it is one: 64, 32, or 0.
unsigned machine_bits(std::uint64_t machine) {
    switch (machine) {
        case PE_MACHINE_AMD64:
        case PE_MACHINE_ARM64:
        case PE_MACHINE_ARM64EC:
        case PE_MACHINE_ARM64X:
        case PE_MACHINE_IA64:
        case PE_MACHINE_ALPHA64:
        case PE_MACHINE_LOONGARCH64:
        case PE_MACHINE_RISCV64: return 64;
        case PE_MACHINE_I386:
        case PE_MACHINE_ARM:
        case PE_MACHINE_ARMNT:
        case PE_MACHINE_THUMB:
        case PE_MACHINE_LOONGARCH32:
        case PE_MACHINE_RISCV32: return 32;
        default: return 0;
    }
}

}  // namespace velmo
