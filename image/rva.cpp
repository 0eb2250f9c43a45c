/*
 * Searches the section table in order and turns an RVA into a file range from the first section
 * whose extent holds it, so where sections overlap the earlier one answers, even with a refusal.
 */
#include "image/rva.h"

namespace velmo {

bool map_rva(const DecodedHeaders& r, std::uint64_t rva, std::uint64_t size, const char* what, FileSpan* span,
             std::string* why) {
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        const std::uint64_t extent = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
        // The first test keeps the unsigned subtraction from wrapping for an RVA below the
        // section.
        if (rva < s.VirtualAddress || rva - s.VirtualAddress >= extent) continue;
        const std::uint64_t delta = rva - s.VirtualAddress;
        if (delta >= s.SizeOfRawData) {
            *why = std::string(what) + " points into a section's uninitialised part";
            return false;
        }
        const std::uint64_t at = std::uint64_t{s.PointerToRawData} + delta;
        if (at >= r.file_size) {
            *why = std::string(what) + " points outside the file";
            return false;
        }
        std::uint64_t n = size;
        // Neither subtraction can wrap, since delta and at were checked above.
        if (n > s.SizeOfRawData - delta) n = s.SizeOfRawData - delta;
        if (n > r.file_size - at) n = r.file_size - at;
        *span = FileSpan{at, n};
        return true;
    }
    *why = std::string(what) + "'s RVA " + hex_text(rva) + " is in no section";
    return false;
}

}  // namespace velmo
