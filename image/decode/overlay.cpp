/*
 * Works out where the data described by the headers and section table ends, and how much of the
 * file follows it. The end is the furthest one found, clipped to the file size, so the unsigned
 * subtractions cannot wrap.
 */
#include "overlay.h"

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

Overlay find_overlay(const DecodedHeaders& h) {
    Overlay o{};
    std::uint64_t end = h.optional_header[OH_SizeOfHeaders] < h.file_size ? h.optional_header[OH_SizeOfHeaders]
                                                                          : h.file_size;
    for (const IMAGE_SECTION_HEADER& s : h.sections) {
        if (s.SizeOfRawData == 0) continue;
        const std::uint64_t start = raw_data_start(h, s);
        std::uint64_t last = start + s.SizeOfRawData;
        // A section that starts past the end of the file has no bytes there and must not move
        // `end`.
        if (start >= h.file_size) continue;
        if (last > h.file_size) last = h.file_size;
        // Taking the maximum makes the order of the section table irrelevant.
        if (last > end) end = last;
    }
    o.offset = end;
    o.size = h.file_size - end;
    // The certificate table's entry holds a file offset, not an RVA.
    {
        const IMAGE_DATA_DIRECTORY d = directory_entry(h, PE_DIRECTORY_SECURITY);
        if (d.VirtualAddress != 0 && d.Size != 0 && d.VirtualAddress < h.file_size) {
            o.certificate_table_offset = d.VirtualAddress;
            o.certificate_table_size =
                d.Size < h.file_size - d.VirtualAddress ? d.Size : h.file_size - d.VirtualAddress;
            // The part of it that lies in the overlay is not counted there.
            const std::uint64_t from = d.VirtualAddress > end ? d.VirtualAddress : end;
            const std::uint64_t to = o.certificate_table_offset + o.certificate_table_size;
            // With `end` 1000, a 1600-byte file and a 300-byte table at 900, bytes 1000 to 1200
            // are taken off, leaving 400. A table wholly before `end` takes off nothing.
            if (to > from) o.size -= to - from;
        }
    }
    return o;
}

}  // namespace velmo
