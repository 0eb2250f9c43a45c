#include "header_records.h"

#include "../format/windows_names.h"

namespace velmo {

namespace {

// Views that start at the file header and at the optional header. The file
// header is always inside the buffer (locate_nt_headers checked it); the
// optional header may start at or past the end, which gives an empty view.


template <typename T>
void decode_member(ByteView header, const FieldInfo& field, Layout layout, T* out) {
    *out = static_cast<T>(read_field(header, field, layout));
}

void decode_member(ByteView, const FieldInfo&, Layout, NotInThisLayout*) {}

// One decoder for both optional header layouts: the field list says where
// each member is in each.
template <Layout L, typename OptionalHeader>
void decode_optional_header(NtHeadersView nt, OptionalHeader* out) {
    const ByteView oh = view_from(nt, NT_OPTIONAL_HEADER);
    OptionalHeader h{};
#define VELMO_DECODE(name, ...) decode_member(oh, OPTIONAL_HEADER_FIELDS[OH_##name], L, &h.name);
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_DECODE)
#undef VELMO_DECODE
    *out = h;
}

}  // namespace

bool read_whole_field(ByteView header, const FieldInfo& field, Layout layout, std::uint64_t* out) {
    return field.width[layout] != 0 && read_le(header, field.offset[layout], field.width[layout], out);
}

void decode_file_header(NtHeadersView nt, IMAGE_FILE_HEADER* out) {
    const ByteView fh = view_from(nt, NT_FILE_HEADER);
    IMAGE_FILE_HEADER h{};
#define VELMO_DECODE(name, ...) decode_member(fh, FILE_HEADER_FIELDS[FH_##name], LAYOUT_PE32, &h.name);
    VELMO_FILE_HEADER_FIELDS(VELMO_DECODE)
#undef VELMO_DECODE
    *out = h;
}

void decode_optional_header32(NtHeadersView nt, IMAGE_OPTIONAL_HEADER32* out) {
    decode_optional_header<LAYOUT_PE32>(nt, out);
}

void decode_optional_header64(NtHeadersView nt, IMAGE_OPTIONAL_HEADER64* out) {
    decode_optional_header<LAYOUT_PE32_PLUS>(nt, out);
}

}  // namespace velmo
