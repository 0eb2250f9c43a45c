#pragma once

#include <cstdint>

#include "../read/byte_reader.h"
#include "../format/field_layouts.h"

namespace velmo {

// The PE header records, as plain values decoded from the file's bytes. The
// members are made from the field lists of field_layouts.h, so their names are
// the PE/COFF format's and there is one member per listed field.

#define VELMO_MEMBER(name, offset, width) field_type<width> name;
#define VELMO_MEMBER_PE32(name, offset32, width32, offset64, width64) field_type<width32> name;
#define VELMO_MEMBER_PE32_PLUS(name, offset32, width32, offset64, width64) field_type<width64> name;

struct IMAGE_FILE_HEADER {
    VELMO_FILE_HEADER_FIELDS(VELMO_MEMBER)
};

struct IMAGE_OPTIONAL_HEADER32 {
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_MEMBER_PE32)
};

// BaseOfData is not in this layout: it is a member of an empty type here.
struct IMAGE_OPTIONAL_HEADER64 {
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_MEMBER_PE32_PLUS)
};

struct IMAGE_DATA_DIRECTORY {
    VELMO_DATA_DIRECTORY_FIELDS(VELMO_MEMBER)
};

struct IMAGE_SECTION_HEADER {
    VELMO_SECTION_HEADER_FIELDS(VELMO_MEMBER)
};

#undef VELMO_MEMBER
#undef VELMO_MEMBER_PE32
#undef VELMO_MEMBER_PE32_PLUS

// A view of the NT headers inside an image's bytes: `data` is the address of
// the "PE\0\0" signature and `size` the number of bytes from there to the
// end. A view with null `data` is "no headers".
using NtHeadersView = ByteView;

// Decoders. `nt` must come from a successful locate_nt_headers, which
// guarantees a whole file header; optional header bytes past the end of the
// view read as zero.
void decode_file_header(NtHeadersView nt, IMAGE_FILE_HEADER* out);
void decode_optional_header32(NtHeadersView nt, IMAGE_OPTIONAL_HEADER32* out);
void decode_optional_header64(NtHeadersView nt, IMAGE_OPTIONAL_HEADER64* out);

// One field of a header that starts at `header`, as its row in field_layouts.h
// says for `layout`; bytes past the end of the view read as zero. 0 for a
// field that the layout does not have.
inline std::uint64_t read_field(ByteView header, const FieldInfo& field, Layout layout) {
    return field.width[layout] == 0 ? 0 : read_le_zero_filled(header, field.offset[layout], field.width[layout]);
}

// The same, but only when the whole field lies inside the view: false, and
// `out` untouched, otherwise (or when the layout has no such field).
bool read_whole_field(ByteView header, const FieldInfo& field, Layout layout, std::uint64_t* out);

}  // namespace velmo
