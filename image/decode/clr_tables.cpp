/*
 * Finds an assembly's identity and its references by walking the .NET metadata. Control runs from
 * the stream headers to the #~ header with its heap flags and row counts, and from these to each
 * row's width and each table's offset. That order is forced: widths depend on the counts of other
 * tables, and offsets on the size of the tables before. Cells of the Module, Assembly and
 * AssemblyRef rows then lead into the heaps. Trouble in a heap is noted in the shared `problem`
 * and the walk goes on, while trouble in the headers ends it.
 */
#include "clr_tables.h"

#include <cstring>

#include "header_records.h"
#include "../read/rva.h"

namespace velmo {

namespace {

// The column kinds of the metadata tables.
enum : std::uint16_t {
    // Starts at 1 because 0 fills the unused places of a TableColumns row, which row_width skips.
    COL_U16 = 1,
    COL_U32,
    COL_STRING,  // an index into #Strings
    COL_GUID,    // into #GUID
    COL_BLOB,    // into #Blob
    COL_TABLE = 0x100,  // + a table's number: an index into it
    COL_CODED = 0x200,  // + a coded index's kind
};

// The coded indexes: how many tag bits, and the tables they may name
// (0xFF: a tag that names none).
enum CodedKind : std::uint8_t {
    // Each value is an index into CODED, so the order here and the order of the rows there must
    // change together.
    CI_TypeDefOrRef, CI_HasConstant, CI_HasCustomAttribute, CI_HasFieldMarshal, CI_HasDeclSecurity,
    CI_MemberRefParent, CI_HasSemantics, CI_MethodDefOrRef, CI_MemberForwarded, CI_Implementation,
    CI_CustomAttributeType, CI_ResolutionScope, CI_TypeOrMethodDef, CODED_KIND_COUNT
};

// A coded index packs a tag in its low bits and a row number above them. Only its width is needed
// here, so the lists serve to find the largest table that it may have to number.
struct CodedIndex {
    unsigned tag_bits;
    std::uint8_t tables[24];
    unsigned count;
};

// A table's place in its list is the tag that names it, which is why the unused tags of
// CI_CustomAttributeType are kept as 0xFF. `count` stops the loop before the zeros that fill the
// rest of the array, which would otherwise be taken for table 0x00.
constexpr CodedIndex CODED[CODED_KIND_COUNT] = {
    {2, {0x02, 0x01, 0x1B}, 3},
    {2, {0x04, 0x08, 0x17}, 3},
    {5, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27,
         0x28, 0x2A, 0x2C, 0x2B}, 22},
    {1, {0x04, 0x08}, 2},
    {2, {0x02, 0x06, 0x20}, 3},
    {3, {0x02, 0x01, 0x1A, 0x06, 0x1B}, 5},
    {1, {0x14, 0x17}, 2},
    {1, {0x06, 0x0A}, 2},
    {1, {0x04, 0x06}, 2},
    {2, {0x26, 0x23, 0x27}, 3},
    {3, {0xFF, 0xFF, 0x06, 0x0A, 0xFF}, 5},
    {2, {0x00, 0x1A, 0x23, 0x01}, 4},
    {1, {0x02, 0x06}, 2},
};

// T and C put a column's kind and its table or coded kind into one number: T(0x04) is 0x104, and
// C(CI_ResolutionScope), the kind at index 11, is 0x20B.
constexpr std::uint16_t T(unsigned table) { return static_cast<std::uint16_t>(COL_TABLE + table); }
constexpr std::uint16_t C(CodedKind kind) { return static_cast<std::uint16_t>(unsigned{COL_CODED} + unsigned{kind}); }

// The columns of the tables before and up to AssemblyRef (0x23), which is
// as far as the rows are walked.
constexpr unsigned TABLES_WALKED = 0x24;
// The longest rows, those of Assembly and AssemblyRef, have nine columns.
constexpr unsigned MAX_COLUMNS = 9;
struct TableColumns {
    std::uint16_t columns[MAX_COLUMNS];
};
// Indexed by table number, so a table that is not wanted still needs its row here: without its
// width, the offset of each table after it would be wrong.
constexpr TableColumns TABLE_COLUMNS[TABLES_WALKED] = {
    {{COL_U16, COL_STRING, COL_GUID, COL_GUID, COL_GUID}},                         // 0x00 Module
    {{C(CI_ResolutionScope), COL_STRING, COL_STRING}},                             // 0x01 TypeRef
    {{COL_U32, COL_STRING, COL_STRING, C(CI_TypeDefOrRef), T(0x04), T(0x06)}},     // 0x02 TypeDef
    {{T(0x04)}},                                                                   // 0x03 FieldPtr
    {{COL_U16, COL_STRING, COL_BLOB}},                                             // 0x04 Field
    {{T(0x06)}},                                                                   // 0x05 MethodPtr
    {{COL_U32, COL_U16, COL_U16, COL_STRING, COL_BLOB, T(0x08)}},                  // 0x06 MethodDef
    {{T(0x08)}},                                                                   // 0x07 ParamPtr
    {{COL_U16, COL_U16, COL_STRING}},                                              // 0x08 Param
    {{T(0x02), C(CI_TypeDefOrRef)}},                                               // 0x09 InterfaceImpl
    {{C(CI_MemberRefParent), COL_STRING, COL_BLOB}},                               // 0x0A MemberRef
    {{COL_U16, C(CI_HasConstant), COL_BLOB}},                                      // 0x0B Constant
    {{C(CI_HasCustomAttribute), C(CI_CustomAttributeType), COL_BLOB}},             // 0x0C CustomAttribute
    {{C(CI_HasFieldMarshal), COL_BLOB}},                                           // 0x0D FieldMarshal
    {{COL_U16, C(CI_HasDeclSecurity), COL_BLOB}},                                  // 0x0E DeclSecurity
    {{COL_U16, COL_U32, T(0x02)}},                                                 // 0x0F ClassLayout
    {{COL_U32, T(0x04)}},                                                          // 0x10 FieldLayout
    {{COL_BLOB}},                                                                  // 0x11 StandAloneSig
    {{T(0x02), T(0x14)}},                                                          // 0x12 EventMap
    {{T(0x14)}},                                                                   // 0x13 EventPtr
    {{COL_U16, COL_STRING, C(CI_TypeDefOrRef)}},                                   // 0x14 Event
    {{T(0x02), T(0x17)}},                                                          // 0x15 PropertyMap
    {{T(0x17)}},                                                                   // 0x16 PropertyPtr
    {{COL_U16, COL_STRING, COL_BLOB}},                                             // 0x17 Property
    {{COL_U16, T(0x06), C(CI_HasSemantics)}},                                      // 0x18 MethodSemantics
    {{T(0x02), C(CI_MethodDefOrRef), C(CI_MethodDefOrRef)}},                       // 0x19 MethodImpl
    {{COL_STRING}},                                                                // 0x1A ModuleRef
    {{COL_BLOB}},                                                                  // 0x1B TypeSpec
    {{COL_U16, C(CI_MemberForwarded), COL_STRING, T(0x1A)}},                       // 0x1C ImplMap
    {{COL_U32, T(0x04)}},                                                          // 0x1D FieldRVA
    {{COL_U32, COL_U32}},                                                          // 0x1E EncLog
    {{COL_U32}},                                                                   // 0x1F EncMap
    {{COL_U32, COL_U16, COL_U16, COL_U16, COL_U16, COL_U32, COL_BLOB, COL_STRING, COL_STRING}},  // 0x20 Assembly
    {{COL_U32}},                                                                   // 0x21 AssemblyProcessor
    {{COL_U32, COL_U32, COL_U32}},                                                 // 0x22 AssemblyOS
    {{COL_U16, COL_U16, COL_U16, COL_U16, COL_U32, COL_BLOB, COL_STRING, COL_STRING, COL_BLOB}},  // 0x23 AssemblyRef
};
constexpr unsigned TABLE_MODULE = 0x00;
constexpr unsigned TABLE_ASSEMBLY = 0x20;
constexpr unsigned TABLE_ASSEMBLY_REF = 0x23;

// The heaps' index widths (HeapSizes) and the tables' row counts.
struct TableSizes {
    unsigned string_width;
    unsigned guid_width;
    unsigned blob_width;
    // One for each bit of Valid, not just the tables walked, since coded indexes also name tables
    // above 0x23. A table that is absent has 0 rows.
    std::uint32_t rows[64];
};

// The bytes that a column takes in this image. `column` must not be 0: row_width skips the filler,
// and cell is asked just for columns that its table has.
unsigned column_width(const TableSizes& s, std::uint16_t column) {
    switch (column) {
        case COL_U16: return 2;
        case COL_U32: return 4;
        case COL_STRING: return s.string_width;
        case COL_GUID: return s.guid_width;
        case COL_BLOB: return s.blob_width;
        default: break;
    }
    // Tested before the plain table index, as the coded kinds are the larger numbers.
    if (column >= COL_CODED) {
        const CodedIndex& ci = CODED[column - COL_CODED];
        std::uint32_t most = 0;
        for (unsigned i = 0; i < ci.count; ++i) {
            if (ci.tables[i] != 0xFF && s.rows[ci.tables[i]] > most) most = s.rows[ci.tables[i]];
        }
        // The tag takes its bits from the 16, and the largest table must fit in what is left. With
        // 2 tag bits, 16383 rows still give a 2-byte index and 16384 give a 4-byte one; with the 5
        // bits of CI_HasCustomAttribute the wide form starts at 2048.
        return most < (1u << (16 - ci.tag_bits)) ? 2 : 4;
    }
    return s.rows[column - COL_TABLE] < 0x10000 ? 2 : 4;
}

// For example, an AssemblyRef row with 2-byte heap indexes has four U16 (8), a U32 (4) and four
// heap indexes (8): 20 bytes.
std::uint64_t row_width(const TableSizes& s, unsigned table) {
    std::uint64_t w = 0;
    for (std::uint16_t c : TABLE_COLUMNS[table].columns) {
        if (c != 0) w += column_width(s, c);
    }
    return w;
}

// A stream of the metadata: where it lies (as an RVA) and how large it is.
struct Stream {
    // A stream that the metadata lacks keeps size 0, so read_stream refuses any offset into it and
    // no separate test of `found` is needed for the heaps.
    bool found = false;
    std::uint64_t rva = 0;
    std::uint64_t size = 0;
};

// `size` bytes at `offset` into `stream` (cut at its end), or false and why.
bool read_stream(const DecodedHeaders& h, const FileReader& reader, const Stream& stream, std::uint64_t offset,
                 std::uint64_t size, const char* what, ByteView* bytes, std::string* why) {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= stream.size) {
        *why = std::string(what) + " lies past the end of its stream";
        return false;
    }
    if (size > stream.size - offset) size = stream.size - offset;
    FileSpan span{};
    if (!map_rva(h, stream.rva + offset, size, what, &span, why)) return false;
    return read_bytes(reader, span.offset, span.size, bytes, why);
}

// What the heap readers share. `problem` points to the `problem` of the identity being filled, so
// a failed name or blob is reported there without stopping the caller.
struct Heaps {
    const DecodedHeaders* h;
    const FileReader* reader;
    Stream strings;
    Stream guids;
    Stream blobs;
    std::string* problem;
};

// Keeps the first problem: a later one does not replace it.
void note(Heaps* heaps, const std::string& what) {
    if (heaps->problem->empty()) *heaps->problem = what;
}

// The NUL-terminated name at a byte offset into #Strings. Index 0 gives the empty name and is not
// a problem. A name that the stream's end cuts off is returned as far as it goes.
std::string heap_string(Heaps* heaps, std::uint64_t index) {
    if (index == 0) return std::string();
    ByteView bytes{nullptr, 0};
    std::string why;
    // One byte more than the limit, so that a name of exactly MAX_METADATA_NAME bytes can be told
    // from a longer one.
    if (!read_stream(*heaps->h, *heaps->reader, heaps->strings, index, MAX_METADATA_NAME + 1, "a #Strings name", &bytes,
                     &why)) {
        note(heaps, why);
        return std::string();
    }
    std::size_t n = 0;
    while (n < bytes.size && bytes.data[n] != 0) ++n;
    if (n > MAX_METADATA_NAME) {
        note(heaps, "a #Strings name is longer than " + std::to_string(MAX_METADATA_NAME) + " bytes: it is cut");
        n = MAX_METADATA_NAME;
    }
    return std::string(reinterpret_cast<const char*>(bytes.data), n);
}

// GUIDs are numbered from 1, 16 bytes each: index 1 is at offset 0 and index 2 at offset 16. Index
// 0 means that there is none, and returns false without a problem.
bool heap_guid(Heaps* heaps, std::uint64_t index, std::uint8_t out[16]) {
    if (index == 0) return false;
    ByteView bytes{nullptr, 0};
    std::string why;
    if (!read_stream(*heaps->h, *heaps->reader, heaps->guids, (index - 1) * 16, 16, "the #GUID entry", &bytes, &why) ||
        bytes.size < 16) {
        // read_stream cuts a read at the stream's end and still succeeds, which leaves `why` empty
        // though fewer than 16 bytes came.
        note(heaps, why.empty() ? "the #GUID entry is cut short" : why);
        return false;
    }
    std::memcpy(out, bytes.data, 16);
    return true;
}

// A length prefix and then that many bytes. The blob is returned whole or not at all; an empty
// result may also be index 0 or a blob of length 0, for which no problem is noted.
std::vector<std::uint8_t> heap_blob(Heaps* heaps, std::uint64_t index) {
    std::vector<std::uint8_t> out;
    if (index == 0) return out;
    ByteView bytes{nullptr, 0};
    std::string why;
    // The 4 is room for the longest prefix, so a blob of exactly MAX_METADATA_BLOB bytes still
    // fits.
    if (!read_stream(*heaps->h, *heaps->reader, heaps->blobs, index, 4 + MAX_METADATA_BLOB, "a #Blob entry", &bytes,
                     &why)) {
        note(heaps, why);
        return out;
    }
    // The length: 1, 2 or 4 bytes, big-endian, as its top bits say.
    std::uint64_t length = 0;
    std::size_t at = 0;
    if (bytes.size >= 1 && (bytes.data[0] & 0x80) == 0) {
        length = bytes.data[0];
        at = 1;
    } else if (bytes.size >= 2 && (bytes.data[0] & 0xC0) == 0x80) {
        // The two marker bits are masked off: 81 20 gives 0x120, a length of 288.
        length = (static_cast<std::uint64_t>(bytes.data[0] & 0x3F) << 8) | bytes.data[1];
        at = 2;
    } else if (bytes.size >= 4 && (bytes.data[0] & 0xE0) == 0xC0) {
        length = (static_cast<std::uint64_t>(bytes.data[0] & 0x1F) << 24) | (bytes.data[1] << 16) |
                 (bytes.data[2] << 8) | bytes.data[3];
        at = 4;
    } else {
        note(heaps, "a #Blob entry's length cannot be read");
        return out;
    }
    // `at` is never more than bytes.size here, as each branch above checked the size before it
    // took its prefix.
    if (length > bytes.size - at) {
        note(heaps, "a #Blob entry of " + std::to_string(length) + " bytes is longer than the " +
                        std::to_string(MAX_METADATA_BLOB) + " read");
        return out;
    }
    out.assign(bytes.data + at, bytes.data + at + length);
    return out;
}

// Column `c` of the row at `row` (a view of it whole).
std::uint64_t cell(const TableSizes& s, unsigned table, ByteView row, unsigned c) {
    // Columns have no fixed offsets, so the widths of those before `c` are added up. With 2-byte
    // heap indexes, column 7 of Assembly (its name) lies at 4 + 4 * 2 + 4 + 2 = 18.
    std::uint64_t at = 0;
    for (unsigned i = 0; i < c; ++i) at += column_width(s, TABLE_COLUMNS[table].columns[i]);
    std::uint64_t v = 0;
    read_le(row, at, column_width(s, TABLE_COLUMNS[table].columns[c]), &v);
    return v;
}

}  // namespace

void read_dotnet_identity(const DecodedHeaders& h, const FileReader& reader, const DotNet& dotnet, DotNetIdentity* out) {
    *out = DotNetIdentity{};
    // Leaves `read` false and `problem` empty: `dotnet` already holds the reason, if there is one.
    if (!dotnet.present || !dotnet.readable || !dotnet.metadata_problem.empty()) return;
    const std::uint64_t root = dotnet.fields[COR_MetaData_VirtualAddress];
    const std::uint64_t metadata_size = dotnet.fields[COR_MetaData_Size];
    // The root, its version string (Length bytes, a multiple of 4), Flags,
    // Streams, and at most this many stream headers (a name of up to 32
    // bytes each).
    constexpr std::uint64_t MAX_STREAMS = 16;
    // The 256 is the longest version string that read_dotnet accepts, 255 bytes, rounded up to a
    // multiple of 4.
    constexpr std::uint64_t MAX_ROOT = METADATA_ROOT_SIZE + 256 + 4 + MAX_STREAMS * (8 + 32);
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    // Another name for out->problem: what is written to `why` below is already the caller's
    // result.
    std::string& why = out->problem;
    if (!map_rva(h, root, MAX_ROOT, "the .NET metadata", &span, &why) ||
        !read_bytes(reader, span.offset, span.size, &bytes, &why)) {
        return;
    }
    std::uint64_t length = 0;
    read_le(bytes, METADATA_ROOT_FIELDS[MDR_Length].offset[LAYOUT_PE32], 4, &length);
    // Rounds up to a multiple of 4: a Length of 11 or 12 gives 12, and one of 13 gives 16.
    std::uint64_t at = METADATA_ROOT_SIZE + ((length + 3) & ~std::uint64_t{3});
    std::uint64_t streams = 0;
    // Streams is the second half of the four bytes; Flags, the first, is not used.
    if (!read_le(bytes, at + 2, 2, &streams)) {
        why = "the .NET metadata's stream count is cut short";
        return;
    }
    at += 4;
    if (streams > MAX_STREAMS) {
        why = "the .NET metadata has " + std::to_string(streams) + " streams, more than any";
        return;
    }
    Stream tables;
    Heaps heaps{&h, &reader, {}, {}, {}, &out->problem};
    for (std::uint64_t i = 0; i < streams; ++i) {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        if (!read_le(bytes, at, 4, &offset) || !read_le(bytes, at + 4, 4, &size)) {
            why = "the .NET metadata's stream headers are cut short";
            return;
        }
        at += 8;
        std::string name;
        while (at < bytes.size && bytes.data[at] != 0 && name.size() < 32) name.push_back(static_cast<char>(bytes.data[at++]));
        // Adding 4 before rounding down leaves room for at least one NUL: #~ takes 4 bytes, and
        // #Strings, whose 8 characters already end on a boundary, takes 12.
        at = (at + 4) & ~std::uint64_t{3};  // the NUL, then padding to 4
        // Written as a subtraction so that no sum of two values from the file has to be compared.
        if (offset > metadata_size || size > metadata_size - offset) {
            why = "the .NET metadata's stream " + name + " lies outside the metadata";
            return;
        }
        // Stream offsets count from the metadata root, not from the start of the image.
        Stream s{true, root + offset, size};
        // Streams with other names are passed over, and of two with the same name the later one
        // counts.
        if (name == "#~") tables = s;
        if (name == "#Strings") heaps.strings = s;
        if (name == "#GUID") heaps.guids = s;
        if (name == "#Blob") heaps.blobs = s;
    }
    if (!tables.found) {
        why = "the .NET metadata has no #~ stream of tables";
        return;
    }
    // The tables' header: Reserved, MajorVersion, MinorVersion, HeapSizes,
    // Reserved, Valid, Sorted, then a row count for each table in Valid.
    if (!read_stream(h, reader, tables, 0, 24 + 64 * 4, "the #~ stream", &bytes, &why)) return;
    std::uint64_t heap_sizes = 0;
    std::uint64_t valid = 0;
    if (!read_le(bytes, 6, 1, &heap_sizes) || !read_le(bytes, 8, 8, &valid)) {
        why = "the #~ stream's header is cut short";
        return;
    }
    // A set bit makes that heap's indexes 4 bytes wide: 0x05 means wide #Strings and #Blob indexes
    // and narrow #GUID ones.
    TableSizes sizes{(heap_sizes & 1) != 0 ? 4u : 2u, (heap_sizes & 2) != 0 ? 4u : 2u, (heap_sizes & 4) != 0 ? 4u : 2u, {}};
    at = 24;
    // The counts are packed: a table whose bit is clear has no place among them. All 64 bits are
    // gone through, as the first table starts after the last count.
    for (unsigned t = 0; t < 64; ++t) {
        if ((valid >> t & 1) == 0) continue;
        std::uint64_t rows = 0;
        if (!read_le(bytes, at, 4, &rows)) {
            why = "the #~ stream's row counts are cut short";
            return;
        }
        sizes.rows[t] = static_cast<std::uint32_t>(rows);
        at += 4;
    }
    // Extra data of 4 bytes, when HeapSizes says so (the uncompressed form).
    if ((heap_sizes & 0x40) != 0) at += 4;
    std::uint64_t table_at[TABLES_WALKED] = {};
    // The tables follow one another in the order of their numbers, with nothing between them. An
    // absent table has 0 rows and so does not move `at`.
    for (unsigned t = 0; t < TABLES_WALKED; ++t) {
        table_at[t] = at;
        // Cannot overflow: a row is at most 9 columns of 4 bytes, and the row count has 32 bits.
        const std::uint64_t size = row_width(sizes, t) * sizes.rows[t];
        if (size > tables.size || at > tables.size - size) {
            why = "the #~ stream's tables run past its end";
            return;
        }
        at += size;
    }
    // From here on a problem concerns just a part of the identity, so `read` stays true beside it.
    out->read = true;
    // A row, copied: the heaps' reads that follow may reuse the reader's memory.
    std::vector<std::uint8_t> row_bytes;
    // Each call refills the one `row_bytes`, so the view from an earlier call must not be used
    // after the next.
    const auto row_of = [&](unsigned table, std::uint64_t index, ByteView* row) {
        ByteView read{nullptr, 0};
        if (!read_stream(h, reader, tables, table_at[table] + index * row_width(sizes, table), row_width(sizes, table),
                         "a metadata table's row", &read, &out->problem)) {
            return false;
        }
        row_bytes.assign(read.data, read.data + read.size);
        *row = ByteView{row_bytes.data(), row_bytes.size()};
        return true;
    };
    ByteView row{nullptr, 0};
    // Just the first row of Module, and of Assembly below, is read, whatever their row counts say.
    if (sizes.rows[TABLE_MODULE] > 0 && row_of(TABLE_MODULE, 0, &row)) {
        out->has_module = true;
        out->module_name = heap_string(&heaps, cell(sizes, TABLE_MODULE, row, 1));
        out->has_mvid = heap_guid(&heaps, cell(sizes, TABLE_MODULE, row, 2), out->mvid);
    }
    if (sizes.rows[TABLE_ASSEMBLY] > 0 && row_of(TABLE_ASSEMBLY, 0, &row)) {
        out->has_assembly = true;
        out->hash_alg = static_cast<std::uint32_t>(cell(sizes, TABLE_ASSEMBLY, row, 0));
        for (unsigned i = 0; i < 4; ++i) out->version[i] = static_cast<std::uint16_t>(cell(sizes, TABLE_ASSEMBLY, row, 1 + i));
        out->flags = static_cast<std::uint32_t>(cell(sizes, TABLE_ASSEMBLY, row, 5));
        out->public_key = heap_blob(&heaps, cell(sizes, TABLE_ASSEMBLY, row, 6));
        out->name = heap_string(&heaps, cell(sizes, TABLE_ASSEMBLY, row, 7));
        out->culture = heap_string(&heaps, cell(sizes, TABLE_ASSEMBLY, row, 8));
    }
    std::uint32_t refs = sizes.rows[TABLE_ASSEMBLY_REF];
    if (refs > MAX_ASSEMBLY_REFS) {
        if (out->problem.empty()) {
            out->problem = std::to_string(refs) + " AssemblyRef rows: the first " + std::to_string(MAX_ASSEMBLY_REFS) +
                           " are read";
        }
        // A bound on the work and memory that a row count from the file can ask for.
        refs = MAX_ASSEMBLY_REFS;
    }
    for (std::uint32_t i = 0; i < refs; ++i) {
        // row_of has put the reason in `problem`; the references gathered so far are kept.
        if (!row_of(TABLE_ASSEMBLY_REF, i, &row)) break;
        AssemblyRefRow r{};
        for (unsigned k = 0; k < 4; ++k) r.version[k] = static_cast<std::uint16_t>(cell(sizes, TABLE_ASSEMBLY_REF, row, k));
        r.flags = static_cast<std::uint32_t>(cell(sizes, TABLE_ASSEMBLY_REF, row, 4));
        r.public_key_or_token = heap_blob(&heaps, cell(sizes, TABLE_ASSEMBLY_REF, row, 5));
        r.name = heap_string(&heaps, cell(sizes, TABLE_ASSEMBLY_REF, row, 6));
        r.culture = heap_string(&heaps, cell(sizes, TABLE_ASSEMBLY_REF, row, 7));
        out->refs.push_back(std::move(r));
    }
}

}  // namespace velmo
