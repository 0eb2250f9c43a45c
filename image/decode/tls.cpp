#include "tls.h"

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

void read_tls(const DecodedHeaders& h, const FileReader& reader, Tls* out) {
    out->present = has_directory(h, PE_DIRECTORY_TLS);
    out->readable = true;
    out->reason.clear();
    out->callbacks = 0;
    out->callback_addresses.clear();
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
    if (address < base) {
        out->callbacks_problem = "AddressOfCallBacks lies below ImageBase";
        return;
    }
    const unsigned width = h.layout == LAYOUT_PE32_PLUS ? 8 : 4;
    FileSpan span{};
    if (!map_rva(h, address - base, MAX_TLS_CALLBACKS * width, "the TLS callbacks", &span, &out->callbacks_problem)) {
        return;
    }
    if (!read_bytes(reader, span.offset, span.size - span.size % width, &bytes, &out->callbacks_problem)) return;
    for (std::uint64_t at = 0; at + width <= bytes.size; at += width) {
        std::uint64_t callback = 0;
        read_le(bytes, at, width, &callback);
        if (callback == 0) return;
        ++out->callbacks;
        out->callback_addresses.push_back(callback);
    }
    out->callbacks_problem = out->callbacks == MAX_TLS_CALLBACKS
                                 ? "more than " + std::to_string(MAX_TLS_CALLBACKS) + " TLS callbacks: the rest are not counted"
                                 : "the TLS callbacks run to the end of their section without a zero";
}

}  // namespace velmo
