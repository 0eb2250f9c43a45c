#include "rva.h"

#include "../format/field_layouts.h"

namespace velmo {

namespace {

// The RVAs a section holds: VirtualSize or SizeOfRawData, the larger.
std::uint64_t extent_of(const IMAGE_SECTION_HEADER& s) {
    return s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
}

bool in_section(const IMAGE_SECTION_HEADER& s, std::uint64_t rva) {
    return rva >= s.VirtualAddress && rva - s.VirtualAddress < extent_of(s);
}

// The span of an RVA that lies in section `s`.
bool map_in_section(const DecodedHeaders& r, const IMAGE_SECTION_HEADER& s, std::uint64_t rva, std::uint64_t size,
                    const char* what, FileSpan* span, std::string* why) {
    const std::uint64_t delta = rva - s.VirtualAddress;
    if (delta >= s.SizeOfRawData) {
        *why = std::string(what) + " points into a section's uninitialised part";
        return false;
    }
    if (!span_in_raw_data(raw_data_start(r, s), s.SizeOfRawData, delta, size, r.file_size, span)) {
        *why = std::string(what) + " points outside the file";
        return false;
    }
    return true;
}

// Whether each section starts at or after the end of the one before it:
// then an RVA lies in one section at most.
bool sections_in_order(const DecodedHeaders& r) {
    std::uint64_t end = 0;
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        if (s.VirtualAddress < end) return false;
        end = std::uint64_t{s.VirtualAddress} + extent_of(s);
    }
    return true;
}

}  // namespace

bool map_rva(const DecodedHeaders& r, std::uint64_t rva, std::uint64_t size, const char* what, FileSpan* span,
             std::string* why) {
    return map_rva_hinted(r, rva, size, what, span, why, nullptr);
}

bool map_rva_hinted(const DecodedHeaders& r, std::uint64_t rva, std::uint64_t size, const char* what,
                    FileSpan* span, std::string* why, RvaHint* hint) {
    if (const IMAGE_SECTION_HEADER* found = section_holding(r, rva); found != nullptr) {
        const IMAGE_SECTION_HEADER& s = *found;
        if (hint != nullptr) {
            if (!hint->checked) {
                hint->in_order = sections_in_order(r);
                hint->checked = true;
            }
            // In order, no other section holds the RVAs of this one's raw data.
            hint->known = hint->in_order;
            hint->virtual_address = s.VirtualAddress;
            hint->raw_size = s.SizeOfRawData;
            hint->raw_start = raw_data_start(r, s);
        }
        return map_in_section(r, s, rva, size, what, span, why);
    }
    // The headers are mapped too, from RVA 0 to SizeOfHeaders, at the
    // same offsets: tiny images keep their tables there. An image whose
    // SectionAlignment is below a page is mapped whole as the file lies.
    const std::uint64_t headers = r.optional_header[OH_SectionAlignment] < 4096 ? r.file_size
                                                                                 : r.optional_header[OH_SizeOfHeaders];
    if (rva < headers && rva < r.file_size) {
        std::uint64_t n = size;
        if (n > headers - rva) n = headers - rva;
        if (n > r.file_size - rva) n = r.file_size - rva;
        *span = FileSpan{rva, n};
        return true;
    }
    *why = std::string(what) + "'s RVA " + hex_text(rva) + " is in no section";
    return false;
}

namespace {

// Whether the lookup was built from the sections as they are now.
bool lookup_usable(const DecodedHeaders& r) {
    return r.section_lookup.built && r.section_lookup.sections == r.sections.size();
}

}  // namespace

const IMAGE_SECTION_HEADER* section_holding(const DecodedHeaders& r, std::uint64_t rva) {
    if (lookup_usable(r)) {
        const std::uint32_t i = lookup_section(r.section_lookup, rva);
        return i == SectionLookup::NO_SECTION ? nullptr : &r.sections[i];
    }
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        if (in_section(s, rva)) return &s;
    }
    return nullptr;
}

std::uint64_t raw_data_start(const DecodedHeaders& r, const IMAGE_SECTION_HEADER& s) {
    return r.optional_header[OH_FileAlignment] >= 0x200 ? std::uint64_t{s.PointerToRawData} & ~std::uint64_t{0x1FF}
                                                        : s.PointerToRawData;
}

IMAGE_DATA_DIRECTORY directory_entry(const DecodedHeaders& r, unsigned index) {
    return index < r.data_directories.size() ? r.data_directories[index] : IMAGE_DATA_DIRECTORY{};
}

bool rva_in_uninitialised_part(const DecodedHeaders& r, std::uint64_t rva) {
    if (lookup_usable(r)) return lookup_uninitialised(r.section_lookup, rva);
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.VirtualSize &&
            rva - s.VirtualAddress >= s.SizeOfRawData) {
            return true;
        }
    }
    return false;
}

bool read_directory(const DecodedHeaders& h, const FileReader& reader, unsigned index, std::uint64_t size,
                    const char* what, ByteView* bytes, std::string* why) {
    FileSpan span{};
    if (!map_rva(h, directory_entry(h, index).VirtualAddress, size, what, &span, why)) return false;
    if (span.size < size) {
        *why = std::string(what) + " is cut short (" + std::to_string(span.size) + " of " + std::to_string(size) +
               " bytes)";
        return false;
    }
    return read_bytes(reader, span.offset, size, bytes, why);
}

}  // namespace velmo
