/*
 * Resolves AddressOfEntryPoint twice, to a section and to a file offset; either can succeed
 * without the other, and a failed mapping leaves its reason in offset_problem.
 */
#include "entry_point.h"

#include "header_records.h"
#include "../read/rva.h"

namespace velmo {

void locate_entry_point(const DecodedHeaders& h, EntryPoint* out) {
    out->rva = h.optional_header[OH_AddressOfEntryPoint];
    out->has_offset = false;
    out->offset = 0;
    out->offset_problem.clear();
    out->in_section = false;
    out->section = 0;
    const IMAGE_SECTION_HEADER* s = section_holding(h, out->rva);
    if (s != nullptr) {
        out->in_section = true;
        // The index comes from pointer subtraction, so `s` has to point into h.sections itself,
        // not to a copy.
        out->section = static_cast<std::uint64_t>(s - h.sections.data());
    }
    // A DLL without an entry point has 0 there; RVA 0 would be the headers.
    if (out->rva == 0) {
        out->offset_problem = "AddressOfEntryPoint is 0: no entry point";
        return;
    }
    FileSpan span{};
    if (map_rva(h, out->rva, 1, "the entry point", &span, &out->offset_problem)) {
        out->has_offset = true;
        out->offset = span.offset;
    }
}

}  // namespace velmo
