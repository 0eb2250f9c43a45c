#pragma once

// Writes PE images in memory for tests, samples and fuzz seeds. Every header
// field is a knob; the defaults give a small, well-formed image with one
// code section. Fields are placed by the lists of image/format/field_layouts.h, the same
// ones the decoders read by.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/format/field_layouts.h"
#include "image/decode/header_records.h"

namespace velmo {

struct TestImage {
    std::uint16_t e_magic;
    std::uint32_t e_lfanew;
    std::uint32_t signature;
    IMAGE_FILE_HEADER file_header;
    // Which optional header layout the bytes are written in, independent of
    // Machine and Magic so that mismatches can be built.
    bool pe32_plus;
    IMAGE_OPTIONAL_HEADER32 optional32;  // written when !pe32_plus
    IMAGE_OPTIONAL_HEADER64 optional64;  // written when pe32_plus
    // The data directory entries after the optional header's fixed fields:
    // as many as NumberOfRvaAndSizes says (at most 16 are written), taken
    // from here in order and zero past its end.
    std::vector<IMAGE_DATA_DIRECTORY> data_directories;
    // The section table, written where SizeOfOptionalHeader puts it, with
    // room in the file for each section's raw data; the raw data is zero but
    // for a `ret` at the start of each code section.
    std::vector<IMAGE_SECTION_HEADER> sections;
    // Bytes put at file offsets after everything else (a load
    // configuration, a certificate table, ...), the file grown as needed.
    struct Blob {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Blob> blobs;
    // 0 keeps the natural size; otherwise the image is cut or zero-padded to it.
    std::size_t total_size;
    // A Rich header at `rich_at` (e_lfanew must leave room for it): its
    // entries' ids (product id << 16 | build) and counts, masked with the
    // checksum of the DOS part before it, or with that checksum plus one
    // when `rich_bad_key`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rich_entries;
    bool rich_bad_key;
    std::uint32_t rich_at = 0x80;
};

// A load configuration of `size` bytes in `layout`, with the fields that
// the hardening checks read; the rest zero.
std::vector<std::uint8_t> load_config_bytes(Layout layout, std::uint32_t size, std::uint64_t se_handler_table,
                                            std::uint64_t se_handler_count, std::uint32_t guard_flags);

// A debug directory entry for add_debug_directory: its fields (by
// DebugDirectoryField) and the data it points to. The data is put after the
// directory, and SizeOfData, AddressOfRawData and PointerToRawData are set
// to where it went, unless `place_data` is false (the fields then stay as
// given, to point anywhere).
struct TestDebugEntry {
    std::uint32_t fields[DEBUG_DIRECTORY_FIELD_COUNT];
    std::vector<std::uint8_t> data;
    bool place_data = true;
};

TestDebugEntry debug_entry(std::uint32_t type, std::vector<std::uint8_t> data);

// A ".rdata" section at RVA 0x2000 and file offset `file_offset` (after the
// image's other sections), holding the debug directory with `entries` and
// their data, the DEBUG data directory entry pointing to it.
void add_debug_directory(TestImage* image, const std::vector<TestDebugEntry>& entries,
                         std::uint32_t file_offset = 0x400);

// A CODEVIEW record of the PDB 7.0 form: "RSDS", the GUID's parts, the age,
// the path and its NUL (`with_nul` false leaves the NUL out).
std::vector<std::uint8_t> codeview_rsds(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                                        const std::uint8_t (&data4)[8], std::uint32_t age, const std::string& path,
                                        bool with_nul = true);
// The PDB 2.0 form: "NB10", an offset of 0, the signature, the age, the path.
std::vector<std::uint8_t> codeview_nb10(std::uint32_t signature, std::uint32_t age, const std::string& path);

// An imported DLL for add_import_directory: its name and its functions,
// each a name or, as "#N", the ordinal N.
struct TestImport {
    std::string dll;
    std::vector<std::string> functions;
};

// An ".idata" section at RVA `rva` and file offset `file_offset` holding an
// import directory (or, with `delay`, a delay-load one) of `dlls`: the
// descriptors and their zeroed end, the thunk arrays, the names. The data
// directory entry points to it. `hints` holds each DLL's functions' hints
// in order (0 where it has none).
void add_import_directory(TestImage* image, const std::vector<TestImport>& dlls, bool delay = false,
                          std::uint32_t rva = 0x3000, std::uint32_t file_offset = 0x800,
                          const std::vector<std::vector<std::uint16_t>>& hints = {});

// A section named `name` at `rva` and `file_offset` holding `bytes`, with the
// data directory entry `entry` pointing to its start with the Size `size`.
void add_data_section(TestImage* image, std::uint64_t name, std::uint32_t rva, std::uint32_t file_offset,
                      unsigned entry, std::uint32_t size, std::vector<std::uint8_t> bytes);

// A section's name as the Name field holds it ("abc" in its low bytes).
std::uint64_t section_name_of(const char* name);

// A section named `name` at `rva` and `file_offset` holding `bytes`, with the
// given Characteristics, and no data directory entry of its own.
void add_named_section(TestImage* image, const char* name, std::uint32_t rva, std::uint32_t file_offset,
                       std::uint32_t characteristics, std::vector<std::uint8_t> bytes);

// The Go build information as the Go linker writes it, in a ".data" section
// (initialised, readable and writable data) at `rva` and `file_offset`,
// after `lead` zero bytes: the 32-byte header, then with `inline_form` the
// version and the module information (`modinfo`, with its 16-byte markers
// added) as varint-prefixed strings; else (the pointer form of Go before
// 1.18) the header's two addresses (of `pointer_size` bytes) of Go strings
// placed after it.
void add_go_buildinfo(TestImage* image, bool inline_form, unsigned pointer_size, const std::string& version,
                      const std::string& modinfo, std::uint32_t lead = 0, std::uint32_t rva = 0x8000,
                      std::uint32_t file_offset = 0x2400);

// cargo-auditable's ".dep-v0" section at `rva` and `file_offset`: `json`
// compressed with zlib (or, with `compress` false, as it is). False when
// this build of the builder has no zlib.
bool add_cargo_audit_section(TestImage* image, const std::string& json, bool compress = true,
                             std::uint32_t rva = 0x9000, std::uint32_t file_offset = 0x4400);

// An ".edata" section at `rva` and `file_offset` holding an export directory
// that names the DLL `name` and counts `functions` functions and `names`
// names (its tables are not written).
void add_export_directory(TestImage* image, const std::string& name, std::uint32_t functions, std::uint32_t names,
                          std::uint32_t rva = 0x6000, std::uint32_t file_offset = 0x2000);

// An export for add_export_table: its slot's RVA, the names that point to
// the slot, and for a forwarder (the RVA then ignored) its string.
struct TestExport {
    std::uint32_t rva;
    std::vector<std::string> names;
    std::string forwarder;
};

// An ".edata" section at `rva` and `file_offset` holding an export directory
// of the DLL `name` with its tables: the export address table of
// `exports` (Base `base`), the names sorted as the loader's search wants
// them, and the forwarder strings inside the EXPORT entry's range.
void add_export_table(TestImage* image, const std::string& name, std::uint32_t base,
                      const std::vector<TestExport>& exports, std::uint32_t rva = 0x6000,
                      std::uint32_t file_offset = 0x2000);

// A ".tls" section at `rva` and `file_offset` holding a TLS directory whose
// callback array has `callbacks` entries and its zero.
void add_tls_directory(TestImage* image, std::size_t callbacks, std::uint32_t rva = 0x7000,
                       std::uint32_t file_offset = 0x2200);

// A load configuration of `size` bytes in `layout` with the fields given
// (LoadConfigField and value), the rest zero.
std::vector<std::uint8_t> load_config_bytes(Layout layout, std::uint32_t size,
                                            const std::vector<std::pair<unsigned, std::uint64_t>>& fields);

// A ".rsrc" section at `rva` and `file_offset` holding a resource tree with
// one version resource (RT_VERSION, name 1, language 0x409): VS_VERSIONINFO
// with its fixed file info (FileVersion `file_ms`.`file_ls`, the same for
// the product) and one string table "040904b0" of `strings`.
void add_version_resource(TestImage* image, std::uint32_t file_ms, std::uint32_t file_ls,
                          const std::vector<std::pair<std::string, std::string>>& strings,
                          std::uint32_t rva = 0xA000, std::uint32_t file_offset = 0x2A00);

// A block of a version resource: wLength (its whole size), wValueLength,
// wType, the key in UTF-16 and its NUL, padding to 4, `value`, and each of
// `children` after padding to 4.
std::vector<std::uint8_t> version_block(const std::string& key, const std::vector<std::uint8_t>& value,
                                        std::uint16_t value_length, std::uint16_t type,
                                        const std::vector<std::vector<std::uint8_t>>& children);

// `text` (ASCII) in UTF-16 with its NUL.
std::vector<std::uint8_t> utf16_text(const std::string& text);

// As add_version_resource, with `info` as the whole version resource, and
// `named_before` named entries (which are not looked at) before RT_VERSION
// in the tree's first directory.
void add_version_resource_bytes(TestImage* image, const std::vector<std::uint8_t>& info, std::uint32_t named_before = 0,
                                std::uint32_t rva = 0xA000, std::uint32_t file_offset = 0x2A00);

// A resource for resource_tree_bytes: its type, name and language (each an
// ID, or a string when the `_string` member is not empty), its data and
// code page.
struct TestResource {
    std::uint32_t type;
    std::uint32_t name;
    std::uint32_t language;
    std::vector<std::uint8_t> data;
    std::string type_string = {};
    std::string name_string = {};
    std::uint32_t code_page = 0;
};

// Where resource_tree_bytes put the parts of the tree, for a test that
// spoils one: each directory's offset (the root first, then each type's,
// then each name's, in the order of `resources`), each data entry's.
struct TestResourceLayout {
    std::vector<std::uint32_t> type_directories;
    std::vector<std::uint32_t> name_directories;
    std::vector<std::uint32_t> data_entries;
};

// A resource tree at `rva`: the three levels of directories (types and
// names grouped in the order they first come, the named entries counted as
// NumberOfNamedEntries), the data entries, the strings (UTF-16, from
// ASCII), then the data.
std::vector<std::uint8_t> resource_tree_bytes(const std::vector<TestResource>& resources, std::uint32_t rva,
                                              TestResourceLayout* layout = nullptr);

// A ".rsrc" section at `rva` and `file_offset` holding that tree, the
// RESOURCE data directory entry pointing to it.
void add_resources(TestImage* image, const std::vector<TestResource>& resources, std::uint32_t rva = 0xA000,
                   std::uint32_t file_offset = 0x2A00);

// The ".text" section of the default images.
IMAGE_SECTION_HEADER text_section();

// A second section for what a test places beyond .text: ".rdata" at RVA
// 0x2000, 0x400 bytes of raw data at 0x400 to 0x800.
IMAGE_SECTION_HEADER rdata_section();

TestImage x86_test_image();
TestImage x64_test_image();

std::vector<std::uint8_t> build_image(const TestImage& spec);

// Writes `bytes` to `path`; false on any failure.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace velmo
