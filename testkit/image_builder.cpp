/*
 * Builds PE images in memory for tests, with headers that may be wrong on purpose. A TestImage
 * describes the image: x86_test_image() or x64_test_image() gives a small valid start, the add_
 * functions append section headers, data blobs and directory entries to it, and build_image()
 * turns the result into bytes. Field offsets and widths come from the format's field tables, so
 * one writer can serve both optional header layouts. Some add_ functions read `pe32_plus`, the
 * image base or the time stamp when called, so set those first. Callers choose addresses and file
 * offsets themselves, and nothing here checks them for overlap.
 */
#include "testkit/image_builder.h"

#if VELMO_TESTKIT_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "image/format/windows_names.h"
#include "image/format/named_values.h"
#include "testkit/image_bytes.h"

namespace velmo {

namespace {

// Takes offset and width from the column of `layout`, so a field that is wider or sits elsewhere
// in PE32+ needs no code of its own.
template <typename T>
void put_member(std::vector<std::uint8_t>* out, std::uint64_t at, const FieldInfo& field, Layout layout, T value) {
    put(out, at + field.offset[layout], value, field.width[layout]);
}

// Chosen over the template for a field that the header type lacks, such as BaseOfData in PE32+. It
// writes nothing, so one field list can be expanded for both layouts.
void put_member(std::vector<std::uint8_t>*, std::uint64_t, const FieldInfo&, Layout, NotInThisLayout) {}

// Each header is written by its field list; one writer serves both
// optional header layouts.
void put_file_header(std::vector<std::uint8_t>* out, std::uint64_t at, const IMAGE_FILE_HEADER& h) {
#define VELMO_ENCODE(name, ...) put_member(out, at, FILE_HEADER_FIELDS[FH_##name], LAYOUT_PE32, h.name);
    VELMO_FILE_HEADER_FIELDS(VELMO_ENCODE)
#undef VELMO_ENCODE
}

// `L` selects the offsets while `h` supplies the values, so the two must name the same layout.
template <Layout L, typename OptionalHeader>
void put_optional_header(std::vector<std::uint8_t>* out, std::uint64_t at, const OptionalHeader& h) {
#define VELMO_ENCODE(name, ...) put_member(out, at, OPTIONAL_HEADER_FIELDS[OH_##name], L, h.name);
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_ENCODE)
#undef VELMO_ENCODE
}

void put_data_directory(std::vector<std::uint8_t>* out, std::uint64_t at, const IMAGE_DATA_DIRECTORY& d) {
#define VELMO_ENCODE(name, ...) put_member(out, at, DATA_DIRECTORY_FIELDS[DD_##name], LAYOUT_PE32, d.name);
    VELMO_DATA_DIRECTORY_FIELDS(VELMO_ENCODE)
#undef VELMO_ENCODE
}

void put_section_header(std::vector<std::uint8_t>* out, std::uint64_t at, const IMAGE_SECTION_HEADER& s) {
#define VELMO_ENCODE(name, ...) put_member(out, at, SECTION_HEADER_FIELDS[SH_##name], LAYOUT_PE32, s.name);
    VELMO_SECTION_HEADER_FIELDS(VELMO_ENCODE)
#undef VELMO_ENCODE
}

// The values both layouts' default images share.
template <typename OptionalHeader>
OptionalHeader default_optional_header(std::uint16_t magic, std::uint8_t minor_linker) {
    // Value-initialised, so a field not set here or by the caller is zero in the image.
    OptionalHeader h{};
    h.Magic = magic;
    h.MajorLinkerVersion = 14;
    h.MinorLinkerVersion = minor_linker;
    h.SizeOfCode = 0x200;
    h.AddressOfEntryPoint = 0x1000;
    h.BaseOfCode = 0x1000;
    h.SectionAlignment = 0x1000;
    h.FileAlignment = 0x200;
    h.MajorOperatingSystemVersion = 6;
    h.MajorSubsystemVersion = 6;
    // One page for the headers and one for .text: 0x1000 + 0x1000.
    h.SizeOfImage = 0x2000;
    h.SizeOfHeaders = 0x200;
    h.Subsystem = 3;
    h.SizeOfStackReserve = 0x100000;
    h.SizeOfStackCommit = 0x1000;
    h.SizeOfHeapReserve = 0x100000;
    h.SizeOfHeapCommit = 0x1000;
    h.NumberOfRvaAndSizes = 16;
    return h;
}

IMAGE_OPTIONAL_HEADER32 default_optional32() {
    auto h = default_optional_header<IMAGE_OPTIONAL_HEADER32>(IMAGE_NT_OPTIONAL_HDR32_MAGIC, 29);
    h.BaseOfData = 0x2000;
    h.ImageBase = 0x400000;
    h.MajorImageVersion = 1;
    h.MinorImageVersion = 2;
    h.MinorSubsystemVersion = 1;
    h.CheckSum = 0x6A2B;
    h.DllCharacteristics = PE_DLL_TERMINAL_SERVER_AWARE | PE_DLL_NX_COMPAT | PE_DLL_DYNAMIC_BASE;
    return h;
}

IMAGE_OPTIONAL_HEADER64 default_optional64() {
    auto h = default_optional_header<IMAGE_OPTIONAL_HEADER64>(IMAGE_NT_OPTIONAL_HDR64_MAGIC, 36);
    h.ImageBase = 0x140000000ull;
    h.DllCharacteristics =
        PE_DLL_TERMINAL_SERVER_AWARE | PE_DLL_NX_COMPAT | PE_DLL_DYNAMIC_BASE | PE_DLL_HIGH_ENTROPY_VA;
    return h;
}

constexpr std::uint32_t MAX_WRITTEN_DIRECTORIES = 16;  // a silly count still gives a small image

}  // namespace

// The name is packed with its first character in the lowest byte, so it reads correctly once
// written little-endian. File offset 0x200 maps to RVA 0x1000, which is also the default entry
// point.
IMAGE_SECTION_HEADER text_section() {
    // ".text"
    return IMAGE_SECTION_HEADER{0x747865742E, 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                                PE_SCN_CNT_CODE | PE_SCN_MEM_EXECUTE | PE_SCN_MEM_READ};
}

// Follows text_section() both in the file (0x200 + 0x200 = 0x400) and in memory (0x1000 + 0x1000 =
// 0x2000).
IMAGE_SECTION_HEADER rdata_section() {
    // ".rdata"
    return IMAGE_SECTION_HEADER{0x61746164722E, 0x400, 0x2000, 0x400, 0x400, 0, 0, 0, 0,
                                PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ};
}

// Fills both optional headers although only the one that `pe32_plus` selects is written;
// x64_test_image() relies on this.
TestImage x86_test_image() {
    TestImage t{};
    t.e_magic = IMAGE_DOS_SIGNATURE;
    t.e_lfanew = 0x80;
    t.signature = IMAGE_NT_SIGNATURE;
    // The optional header size 0xE0 is 96 bytes of fixed fields plus 16 directories of 8 bytes. It
    // must change with the layout, because build_image() places the section table by it.
    t.file_header = IMAGE_FILE_HEADER{IMAGE_FILE_MACHINE_I386, 1, 0x5F5E1000, 0, 0, 0xE0,
                                      PE_FILE_EXECUTABLE_IMAGE | PE_FILE__32BIT_MACHINE};
    t.pe32_plus = false;
    t.optional32 = default_optional32();
    t.optional64 = default_optional64();
    t.sections = {text_section()};
    t.total_size = 0;
    return t;
}

TestImage x64_test_image() {
    TestImage t = x86_test_image();
    // Here the optional header is 0xF0 bytes: 112 of fixed fields plus the same 128 of
    // directories.
    t.file_header = IMAGE_FILE_HEADER{IMAGE_FILE_MACHINE_AMD64, 1, 0x6553F100, 0, 0, 0xF0,
                                      PE_FILE_EXECUTABLE_IMAGE | PE_FILE_LARGE_ADDRESS_AWARE};
    t.pe32_plus = true;
    return t;
}

// Later steps overwrite earlier ones: headers, section data, Rich block, blobs, then the final
// length. Header values are written as given, even when they contradict each other; for instance,
// NumberOfSections is not derived from `sections`.
std::vector<std::uint8_t> build_image(const TestImage& spec) {
    std::vector<std::uint8_t> out(DOS_HEADER_SIZE, 0);
    put(&out, DOS_HEADER_FIELDS[DOS_e_magic].offset[0], spec.e_magic, DOS_HEADER_FIELDS[DOS_e_magic].width[0]);
    put(&out, DOS_HEADER_FIELDS[DOS_e_lfanew].offset[0], spec.e_lfanew, DOS_HEADER_FIELDS[DOS_e_lfanew].width[0]);

    const std::uint64_t nt = spec.e_lfanew;
    put(&out, nt + NT_HEADERS_FIELDS[NT_Signature].offset[0], spec.signature, NT_HEADERS_FIELDS[NT_Signature].width[0]);
    put_file_header(&out, nt + NT_FILE_HEADER, spec.file_header);

    const std::uint64_t oh = nt + NT_OPTIONAL_HEADER;
    // The layout follows `pe32_plus`, not the Magic field, so a test can pair a layout with a
    // Magic that does not match it.
    const Layout layout = spec.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    std::uint32_t directory_count = 0;
    if (spec.pe32_plus) {
        put_optional_header<LAYOUT_PE32_PLUS>(&out, oh, spec.optional64);
        directory_count = spec.optional64.NumberOfRvaAndSizes;
    } else {
        put_optional_header<LAYOUT_PE32>(&out, oh, spec.optional32);
        directory_count = spec.optional32.NumberOfRvaAndSizes;
    }
    const std::uint64_t directories = oh + OPTIONAL_HEADER_SIZE[layout];
    // Only the entries written are capped; the header keeps the count it claims. A count of
    // 0xFFFFFFFF still yields 16 entries, or 128 bytes.
    const std::uint32_t written = directory_count < MAX_WRITTEN_DIRECTORIES ? directory_count : MAX_WRITTEN_DIRECTORIES;
    for (std::uint32_t i = 0; i < written; ++i) {
        // Entries the description does not give are written as zeros, and given ones at or past
        // the claimed count are left out.
        const IMAGE_DATA_DIRECTORY entry = i < spec.data_directories.size() ? spec.data_directories[i] : IMAGE_DATA_DIRECTORY{};
        put_data_directory(&out, directories + i * DATA_DIRECTORY_SIZE, entry);
    }

    // The section table follows the optional header as its size claims.
    const std::uint64_t table = oh + spec.file_header.SizeOfOptionalHeader;
    // With the default x86 image the table starts at 0x80 + 0x18 + 0xE0 = 0x178. It is written
    // after the directories, so a SizeOfOptionalHeader that is too small puts section headers on
    // top of them.
    for (std::size_t i = 0; i < spec.sections.size(); ++i) {
        put_section_header(&out, table + i * SECTION_HEADER_SIZE, spec.sections[i]);
    }
    // Taken once, before the loop grows `out`; otherwise a section placed in the file before an
    // earlier one would be taken for header overlap. In the default images three section headers
    // end at or before 0x200, but a fourth ends beyond it, and the raw data of .text at 0x200 is
    // then skipped.
    const std::uint64_t headers_end = out.size();
    for (const IMAGE_SECTION_HEADER& s : spec.sections) {
        // Added in 64 bits, since the sum of two 32-bit header values can wrap.
        const std::uint64_t end = std::uint64_t{s.PointerToRawData} + s.SizeOfRawData;
        if (s.SizeOfRawData == 0 || s.PointerToRawData < headers_end) {
            continue;  // no raw data, or none that would not overwrite the headers
        }
        // Grows but never shrinks, so sections may come in any file order and gaps between them
        // are zero.
        if (out.size() < end) {
            out.resize(static_cast<std::size_t>(end), 0);
        }
        // In the default images this byte is the entry point, so the program would return at once.
        if ((s.Characteristics & PE_SCN_CNT_CODE) != 0) {
            out[static_cast<std::size_t>(s.PointerToRawData)] = 0xC3;  // ret
        }
    }
    if (!spec.rich_entries.empty()) {
        // The checksum over the DOS part before it (e_lfanew left out),
        // each byte rotated left by its offset, and over the entries.
        const auto rotate = [](std::uint32_t v, unsigned n) {
            // The count is reduced to 0..31, and 0 is handled apart because shifting a 32-bit
            // value by 32 is undefined. Offset 0x50 (80), for example, rotates by 16.
            n &= 31;
            return n == 0 ? v : (v << n) | (v >> (32 - n));
        };
        const std::uint32_t AT = spec.rich_at;
        std::uint32_t key = AT;
        for (std::uint32_t i = 0; i < AT; ++i) {
            if (i >= 0x3C && i < 0x40) continue;
            // Offsets past the end of `out` count as zero bytes. The sum covers what has been
            // written so far: blobs are copied later, so bytes that a blob puts below `rich_at` do
            // not enter the key.
            key += rotate(i < out.size() ? out[i] : 0, i);
        }
        for (const auto& [id, count] : spec.rich_entries) key += rotate(id, count);
        // The block below is masked with the changed key and stores it too, so it still decodes
        // and only a check of the sum fails.
        if (spec.rich_bad_key) ++key;
        std::uint64_t at = AT;
        put(&out, at, 0x536E6144 ^ key, 4);  // "DanS"
        // Three zero words, which masked are the key itself. They bring the start of the block to
        // 16 bytes, so with two entries of 8 bytes and the 8-byte end the whole block takes 40.
        for (int i = 0; i < 3; ++i) put(&out, at += 4, key, 4);
        for (const auto& [id, count] : spec.rich_entries) {
            put(&out, at += 4, id ^ key, 4);
            put(&out, at += 4, count ^ key, 4);
        }
        // The end marker is not masked: a reader finds it first, takes the key after it, and
        // decodes backwards from there.
        put(&out, at += 4, 0x68636952, 4);  // "Rich"
        put(&out, at += 4, key, 4);
    }
    // Copied after everything else, so a blob can replace header bytes, and where two blobs
    // overlap the later one wins.
    for (const TestImage::Blob& blob : spec.blobs) {
        if (out.size() < blob.offset + blob.bytes.size()) {
            out.resize(static_cast<std::size_t>(blob.offset + blob.bytes.size()), 0);
        }
        std::copy(blob.bytes.begin(), blob.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(blob.offset));
    }
    // Cuts the image short or pads it with zeros; 0 keeps the length it has.
    if (spec.total_size != 0) {
        out.resize(spec.total_size, 0);
    }
    return out;
}

// The Size field is written first, so a value for LC_Size in `fields` replaces it while `size`
// still sets the length.
std::vector<std::uint8_t> load_config_bytes(Layout layout, std::uint32_t size,
                                            const std::vector<std::pair<unsigned, std::uint64_t>>& fields) {
    std::vector<std::uint8_t> bytes;
    put(&bytes, LOAD_CONFIG_FIELDS[LC_Size].offset[layout], size, LOAD_CONFIG_FIELDS[LC_Size].width[layout]);
    for (const auto& [index, value] : fields) {
        put(&bytes, LOAD_CONFIG_FIELDS[index].offset[layout], value, LOAD_CONFIG_FIELDS[index].width[layout]);
    }
    // Also cuts off fields that lie beyond `size`, as in a structure from a toolchain that did not
    // know them yet.
    bytes.resize(size, 0);
    return bytes;
}

std::vector<std::uint8_t> load_config_bytes(Layout layout, std::uint32_t size, std::uint64_t se_handler_table,
                                            std::uint64_t se_handler_count, std::uint32_t guard_flags) {
    return load_config_bytes(layout, size,
                             {{LC_SEHandlerTable, se_handler_table}, {LC_SEHandlerCount, se_handler_count},
                              {LC_GuardFlags, guard_flags}});
}

// Sets only the type; add_debug_directory() fills in the size and both addresses when it places
// the data.
TestDebugEntry debug_entry(std::uint32_t type, std::vector<std::uint8_t> data) {
    TestDebugEntry e{};
    e.fields[DBG_Type] = type;
    e.data = std::move(data);
    return e;
}

void add_debug_directory(TestImage* image, const std::vector<TestDebugEntry>& entries, std::uint32_t file_offset) {
    // The first page after the default .text, so another section at 0x2000, such as
    // rdata_section(), would overlap this one.
    constexpr std::uint32_t RVA = 0x2000;
    std::vector<std::uint8_t> bytes(entries.size() * DEBUG_DIRECTORY_SIZE, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TestDebugEntry e = entries[i];
        // The data goes after the whole entry array. With two entries of 28 bytes the first data
        // starts at 0x38, so its RVA is 0x2038 and its file position `file_offset` + 0x38. If the
        // data is not placed or is empty, the entry keeps the caller's fields.
        if (e.place_data && !e.data.empty()) {
            const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
            bytes.insert(bytes.end(), e.data.begin(), e.data.end());
            e.fields[DBG_SizeOfData] = static_cast<std::uint32_t>(e.data.size());
            e.fields[DBG_AddressOfRawData] = RVA + at;
            e.fields[DBG_PointerToRawData] = file_offset + at;
        }
        for (unsigned f = 0; f < DEBUG_DIRECTORY_FIELD_COUNT; ++f) {
            put(&bytes, i * DEBUG_DIRECTORY_SIZE + DEBUG_DIRECTORY_FIELDS[f].offset[0], e.fields[f],
                DEBUG_DIRECTORY_FIELDS[f].width[0]);
        }
    }
    // Covers the entries alone, without their data, since readers derive the number of entries
    // from this size.
    const auto size = static_cast<std::uint32_t>(entries.size() * DEBUG_DIRECTORY_SIZE);
    add_data_section(image, 0x61746164722E, RVA, file_offset, PE_DIRECTORY_DEBUG, size, std::move(bytes));  // ".rdata"
}

// Lays out the descriptors with a zero one to end them, then for each DLL its thunks with a zero
// one to end them, its name, and the hint and name of each function. A function written "#12" is
// imported by ordinal 12.
void add_import_directory(TestImage* image, const std::vector<TestImport>& dlls, bool delay, std::uint32_t rva,
                          std::uint32_t file_offset, const std::vector<std::vector<std::uint16_t>>& hints) {
    const bool wide = image->pe32_plus;
    const unsigned thunk = wide ? 8 : 4;
    const std::uint64_t descriptor = delay ? DELAY_IMPORT_DESCRIPTOR_SIZE : IMPORT_DESCRIPTOR_SIZE;
    std::vector<std::uint8_t> bytes((dlls.size() + 1) * descriptor, 0);
    for (std::size_t d = 0; d < dlls.size(); ++d) {
        // An RVA, as the descriptor needs it; subtracting `rva` again gives the offset in `bytes`.
        // Offsets are kept rather than pointers because the vector moves as it grows.
        const std::uint32_t thunks = rva + static_cast<std::uint32_t>(bytes.size());
        bytes.resize(bytes.size() + (dlls[d].functions.size() + 1) * thunk, 0);
        const std::uint32_t name = rva + static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), dlls[d].dll.begin(), dlls[d].dll.end());
        bytes.push_back(0);
        for (std::size_t f = 0; f < dlls[d].functions.size(); ++f) {
            const std::string& fn = dlls[d].functions[f];
            std::uint64_t value = 0;
            if (!fn.empty() && fn[0] == '#') {
                // The top bit of the thunk marks an ordinal: "#12" gives 0x8000000C in PE32 and
                // 0x800000000000000C in PE32+. A "#" without a number after it makes std::stoul
                // throw.
                value = (std::uint64_t{1} << (8 * thunk - 1)) | std::stoul(fn.substr(1));
            } else {
                value = rva + bytes.size();
                const std::uint16_t hint = d < hints.size() && f < hints[d].size() ? hints[d][f] : 0;
                bytes.push_back(static_cast<std::uint8_t>(hint));
                bytes.push_back(static_cast<std::uint8_t>(hint >> 8));
                bytes.insert(bytes.end(), fn.begin(), fn.end());
                bytes.push_back(0);
            }
            put(&bytes, thunks - rva + f * thunk, value, thunk);
        }
        const std::uint64_t at = d * descriptor;
        if (delay) {
            // Attribute 1 says that the descriptor holds RVAs rather than virtual addresses.
            put(&bytes, at + DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_Attributes].offset[0], 1, 4);
            put(&bytes, at + DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_DllNameRVA].offset[0], name, 4);
            put(&bytes, at + DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_ImportNameTableRVA].offset[0], thunks, 4);
            put(&bytes, at + DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_ImportAddressTableRVA].offset[0], thunks, 4);
        } else {
            put(&bytes, at + IMPORT_DESCRIPTOR_FIELDS[IMP_OriginalFirstThunk].offset[0], thunks, 4);
            put(&bytes, at + IMPORT_DESCRIPTOR_FIELDS[IMP_Name].offset[0], name, 4);
            // Both tables point to the same thunks, since in a file that is not bound they hold
            // the same values.
            put(&bytes, at + IMPORT_DESCRIPTOR_FIELDS[IMP_FirstThunk].offset[0], thunks, 4);
        }
    }
    const unsigned entry = delay ? PE_DIRECTORY_DELAY_IMPORT : PE_DIRECTORY_IMPORT;
    const auto size = static_cast<std::uint32_t>((dlls.size() + 1) * descriptor);
    add_data_section(image, 0x61746164692E, rva, file_offset, entry, size, std::move(bytes));  // ".idata"
}

// Adds a section and points data directory `entry` at its start. `size` is what the directory
// claims, which may be less than the section holds. A second call for the same entry keeps both
// sections but leaves the directory on the newer one.
void add_data_section(TestImage* image, std::uint64_t name, std::uint32_t rva, std::uint32_t file_offset,
                      unsigned entry, std::uint32_t size, std::vector<std::uint8_t> bytes) {
    IMAGE_SECTION_HEADER s{};
    s.Name = name;
    s.VirtualAddress = rva;
    s.PointerToRawData = file_offset;
    // Rounded up to the file alignment: 0x201 bytes take 0x400. The blob keeps its own length, and
    // build_image() fills the rest with zeros.
    s.SizeOfRawData = static_cast<std::uint32_t>((bytes.size() + 0x1FF) & ~std::size_t{0x1FF});
    s.VirtualSize = s.SizeOfRawData;
    s.Characteristics = PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ;
    image->sections.push_back(s);
    image->file_header.NumberOfSections = static_cast<std::uint16_t>(image->sections.size());
    if (image->data_directories.size() <= entry) image->data_directories.resize(entry + 1);
    image->data_directories[entry] = {rva, size};
    image->blobs.push_back({file_offset, std::move(bytes)});
}

// Packs up to 8 characters, the first in the lowest byte: ".tls" gives 0x736C742E. Longer names
// are cut, and one of exactly 8 has no NUL, as in a section header. The cast through unsigned char
// keeps bytes from 0x80 up from spreading their sign into the higher bytes.
std::uint64_t section_name_of(const char* name) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 8 && name[i] != '\0'; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    return v;
}

// Unlike add_data_section(), sets no data directory, keeps the exact byte count as VirtualSize and
// raises SizeOfImage to cover the section.
void add_named_section(TestImage* image, const char* name, std::uint32_t rva, std::uint32_t file_offset,
                       std::uint32_t characteristics, std::vector<std::uint8_t> bytes) {
    IMAGE_SECTION_HEADER s{};
    s.Name = section_name_of(name);
    s.VirtualAddress = rva;
    s.PointerToRawData = file_offset;
    s.SizeOfRawData = static_cast<std::uint32_t>((bytes.size() + 0x1FF) & ~std::size_t{0x1FF});
    s.VirtualSize = static_cast<std::uint32_t>(bytes.size());
    s.Characteristics = characteristics;
    image->sections.push_back(s);
    image->file_header.NumberOfSections = static_cast<std::uint16_t>(image->sections.size());
    // Rounded up to whole pages: 0x250 bytes at RVA 0x3000 take 0x400 in the file and end at
    // 0x4000. SizeOfImage is only ever raised, so sections may be added in any address order.
    const std::uint32_t end = rva + ((s.SizeOfRawData + 0xFFF) & ~0xFFFu);
    if (image->pe32_plus) {
        if (image->optional64.SizeOfImage < end) image->optional64.SizeOfImage = end;
    } else if (image->optional32.SizeOfImage < end) {
        image->optional32.SizeOfImage = end;
    }
    image->blobs.push_back({file_offset, std::move(bytes)});
}

void add_go_buildinfo(TestImage* image, bool inline_form, unsigned pointer_size, const std::string& version,
                      const std::string& modinfo, std::uint32_t lead, std::uint32_t rva, std::uint32_t file_offset) {
    // The markers the Go tools put around the module information.
    static const unsigned char START[16] = {0x30, 0x77, 0xaf, 0x0c, 0x92, 0x74, 0x08, 0x02,
                                            0x41, 0xe1, 0xc1, 0x07, 0xe6, 0xd6, 0x18, 0xe6};
    static const unsigned char END[16] = {0xf9, 0x32, 0x43, 0x31, 0x86, 0x18, 0x20, 0x72,
                                          0x00, 0x82, 0x42, 0x10, 0x41, 0x16, 0xd8, 0xf2};
    std::string framed;
    // Empty module information gets no markers either, so its stored length is 0.
    if (!modinfo.empty()) {
        framed.assign(reinterpret_cast<const char*>(START), 16);
        framed += modinfo;
        framed.append(reinterpret_cast<const char*>(END), 16);
    }
    std::vector<std::uint8_t> bytes(lead, 0);
    const std::string magic = "\xff Go buildinf:";
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    bytes.push_back(static_cast<std::uint8_t>(pointer_size));
    bytes.push_back(inline_form ? 2 : 0);
    // The header is 32 bytes: 14 of magic, the pointer size, the flags, then room for two
    // pointers, which stays zero in the inline form.
    bytes.resize(at + 32, 0);
    // Writes the length seven bits at a time, lowest first, with 0x80 on each byte that has
    // another after it: 300 becomes 0xAC 0x02. The loop runs at least once, so an empty string is
    // a single zero byte.
    const auto varint_string = [&](const std::string& s) {
        std::uint64_t n = s.size();
        do {
            bytes.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
            n >>= 7;
        } while (n != 0);
        bytes.insert(bytes.end(), s.begin(), s.end());
    };
    if (inline_form) {
        varint_string(version);
        varint_string(framed);
    } else {
        const std::uint64_t base = image->pe32_plus ? image->optional64.ImageBase : image->optional32.ImageBase;
        // Two Go string headers after the build information's header, then their bytes.
        const std::size_t headers = bytes.size();
        bytes.resize(headers + 4 * pointer_size, 0);
        const std::size_t version_at = bytes.size();
        bytes.insert(bytes.end(), version.begin(), version.end());
        const std::size_t modinfo_at = bytes.size();
        bytes.insert(bytes.end(), framed.begin(), framed.end());
        // Go stores virtual addresses, so the image base goes in here, and changing it after this
        // call would leave these pointers stale.
        const auto address = [&](std::size_t offset) { return base + rva + offset; };
        // Each pointer leads to a string header (address, length), and that to the bytes. With
        // 8-byte pointers and no lead, the string headers are at 0x20 and 0x30 and the version
        // text at 0x40.
        put(&bytes, at + 16, address(headers), pointer_size);
        put(&bytes, at + 16 + pointer_size, address(headers + 2 * pointer_size), pointer_size);
        put(&bytes, headers, address(version_at), pointer_size);
        put(&bytes, headers + pointer_size, version.size(), pointer_size);
        put(&bytes, headers + 2 * pointer_size, address(modinfo_at), pointer_size);
        put(&bytes, headers + 3 * pointer_size, framed.size(), pointer_size);
    }
    add_named_section(image, ".data", rva, file_offset,
                      PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE, std::move(bytes));
}

// Returns false and leaves the image unchanged when compression is asked for but fails or is not
// built in.
bool add_cargo_audit_section(TestImage* image, const std::string& json, bool compress, std::uint32_t rva,
                             std::uint32_t file_offset) {
    std::vector<std::uint8_t> bytes(json.begin(), json.end());
    if (compress) {
#if VELMO_TESTKIT_ZLIB
        // The largest size the result can have; compress2 replaces it with the real one, to which
        // the buffer is then cut.
        uLongf size = compressBound(static_cast<uLong>(json.size()));
        bytes.assign(size, 0);
        if (compress2(bytes.data(), &size, reinterpret_cast<const Bytef*>(json.data()), static_cast<uLong>(json.size()),
                      9) != Z_OK) {
            return false;
        }
        bytes.resize(size);
#else
        return false;
#endif
    }
    add_named_section(image, ".dep-v0", rva, file_offset, PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ,
                      std::move(bytes));
    return true;
}

// Writes only the directory and the DLL name right after it. The counts are claimed as given,
// while the three table addresses stay zero.
void add_export_directory(TestImage* image, const std::string& name, std::uint32_t functions, std::uint32_t names,
                          std::uint32_t rva, std::uint32_t file_offset) {
    std::vector<std::uint8_t> bytes(EXPORT_DIRECTORY_SIZE, 0);
    const std::uint64_t values[EXPORT_DIRECTORY_FIELD_COUNT] = {
        0, image->file_header.TimeDateStamp, 0, 0, rva + EXPORT_DIRECTORY_SIZE, 1, functions, names, 0, 0, 0};
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) {
        put(&bytes, EXPORT_DIRECTORY_FIELDS[f].offset[0], values[f], EXPORT_DIRECTORY_FIELDS[f].width[0]);
    }
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    add_data_section(image, 0x61746164652E, rva, file_offset, PE_DIRECTORY_EXPORT, size, std::move(bytes));  // ".edata"
}

// Lays out the directory, the address table, the name table, the ordinal table, then the strings.
// With three exports under two names in all, the tables start at 40, 52 and 60 and the DLL name at
// 64.
void add_export_table(TestImage* image, const std::string& name, std::uint32_t base,
                      const std::vector<TestExport>& exports, std::uint32_t rva, std::uint32_t file_offset) {
    std::vector<std::pair<std::string, std::uint32_t>> names;  // (name, slot), sorted
    for (std::size_t i = 0; i < exports.size(); ++i) {
        for (const std::string& n : exports[i].names) names.emplace_back(n, static_cast<std::uint32_t>(i));
    }
    // The loader looks names up by binary search, so they must be in byte order. Each pair carries
    // its slot along, so the ordinal table stays in step.
    std::sort(names.begin(), names.end());
    const std::uint64_t functions = EXPORT_DIRECTORY_SIZE;
    const std::uint64_t name_table = functions + 4 * exports.size();
    const std::uint64_t ordinals = name_table + 4 * names.size();
    std::vector<std::uint8_t> bytes(ordinals + 2 * names.size(), 0);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    const std::uint64_t dll_name = ordinals + 2 * names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        put(&bytes, name_table + 4 * i, rva + bytes.size(), 4);
        // This table holds the slot in the address table, without `base`; the exported ordinal is
        // `base` plus the slot.
        put(&bytes, ordinals + 2 * i, names[i].second, 2);
        bytes.insert(bytes.end(), names[i].first.begin(), names[i].first.end());
        bytes.push_back(0);
    }
    for (std::size_t i = 0; i < exports.size(); ++i) {
        std::uint64_t at = exports[i].rva;
        if (!exports[i].forwarder.empty()) {
            // An address inside the export directory's range is what marks a forwarder, so its
            // text must lie within this section's bytes.
            at = rva + bytes.size();
            bytes.insert(bytes.end(), exports[i].forwarder.begin(), exports[i].forwarder.end());
            bytes.push_back(0);
        }
        put(&bytes, functions + 4 * i, at, 4);
    }
    const std::uint64_t values[EXPORT_DIRECTORY_FIELD_COUNT] = {0,
                                                                image->file_header.TimeDateStamp,
                                                                0,
                                                                0,
                                                                rva + dll_name,
                                                                base,
                                                                exports.size(),
                                                                names.size(),
                                                                rva + functions,
                                                                names.empty() ? 0 : rva + name_table,
                                                                names.empty() ? 0 : rva + ordinals};
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) {
        put(&bytes, EXPORT_DIRECTORY_FIELDS[f].offset[0], values[f], EXPORT_DIRECTORY_FIELDS[f].width[0]);
    }
    // Must count the strings too: a forwarder outside this size would be read as the address of
    // code.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    add_data_section(image, 0x61746164652E, rva, file_offset, PE_DIRECTORY_EXPORT, size, std::move(bytes));  // ".edata"
}

// Writes the TLS directory followed by the callback array, which a zero pointer ends; with no
// callbacks the array is that zero alone. Its pointers are virtual addresses, not RVAs.
void add_tls_directory(TestImage* image, std::size_t callbacks, std::uint32_t rva, std::uint32_t file_offset) {
    const Layout layout = image->pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    const std::uint64_t base = image->pe32_plus ? image->optional64.ImageBase : image->optional32.ImageBase;
    const unsigned width = image->pe32_plus ? 8 : 4;
    const std::uint64_t array = TLS_DIRECTORY_SIZE[layout];
    std::vector<std::uint8_t> bytes;
    put(&bytes, TLS_DIRECTORY_FIELDS[TLS_AddressOfCallBacks].offset[layout], base + rva + array,
        TLS_DIRECTORY_FIELDS[TLS_AddressOfCallBacks].width[layout]);
    // Makes the directory full length before the array is added; with 8-byte pointers the array
    // starts at 40.
    bytes.resize(array, 0);
    // Gives each callback an address of its own, one byte apart from the default start of .text.
    for (std::size_t i = 0; i < callbacks; ++i) put(&bytes, array + i * width, base + 0x1000 + i, width);
    put(&bytes, array + callbacks * width, 0, width);
    add_data_section(image, 0x736C742E, rva, file_offset, PE_DIRECTORY_TLS, static_cast<std::uint32_t>(array),
                     std::move(bytes));  // ".tls"
}

std::vector<std::uint8_t> codeview_rsds(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                                        const std::uint8_t (&data4)[8], std::uint32_t age, const std::string& path,
                                        bool with_nul) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t d4 = 0;
    // The first byte goes lowest, so writing the value little-endian restores the order of the
    // array.
    for (int i = 0; i < 8; ++i) d4 |= std::uint64_t{data4[i]} << (8 * i);  // in file order
    // In the order of the field table, since the loop pairs values and fields by index.
    const std::uint64_t values[] = {PE_CODEVIEW_RSDS, data1, data2, data3, d4, age};
    for (unsigned i = 0; i < CODEVIEW_RSDS_FIELD_COUNT; ++i) {
        put(&bytes, CODEVIEW_RSDS_FIELDS[i].offset[0], values[i], CODEVIEW_RSDS_FIELDS[i].width[0]);
    }
    bytes.insert(bytes.end(), path.begin(), path.end());
    // Without the NUL the path runs to the very end of the record.
    if (with_nul) bytes.push_back(0);
    return bytes;
}

// The older record: the zero after the marker is its offset field, and a 32-bit signature stands
// where RSDS has a GUID.
std::vector<std::uint8_t> codeview_nb10(std::uint32_t signature, std::uint32_t age, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t values[] = {PE_CODEVIEW_NB10, 0, signature, age};
    for (unsigned i = 0; i < CODEVIEW_NB10_FIELD_COUNT; ++i) {
        put(&bytes, CODEVIEW_NB10_FIELDS[i].offset[0], values[i], CODEVIEW_NB10_FIELDS[i].width[0]);
    }
    bytes.insert(bytes.end(), path.begin(), path.end());
    bytes.push_back(0);
    return bytes;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector may have a null data(), so nothing is passed to fwrite and the file is left
    // empty.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closes first, so the file is closed even after a failed write, and an error that shows only
    // when the buffer is flushed is reported too.
    return std::fclose(f) == 0 && written;
}

}  // namespace velmo
