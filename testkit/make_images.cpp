// Writes the project's sample images, x86.exe and x64.exe, into SAMPLES_DIR
// and, when FIXTURES_DIR is given, the extra images that the end-to-end tests
// use into it:
//
//   velmo_make_images SAMPLES_DIR [FIXTURES_DIR]
//
// The samples shipped in samples/ are regenerated with
// `velmo_make_images samples` from the source tree.

#include <cstdio>
#include <string>

#include "image/format/windows_names.h"
#include "image/format/named_values.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// One version of the file that the test of a file rewritten while it is
// read flips between: NT headers at both 0x2000 and 0x3000, e_lfanew naming
// `real`, whose TimeDateStamp is `stamp`; the other, the decoy, has
// 0xBAD0BAD0, a value no reader may ever report. 68 KiB, so that velmo maps
// it rather than reading it whole.
TestImage flip_version(std::uint32_t real, std::uint32_t stamp) {
    const std::uint32_t decoy_at = real == 0x2000 ? 0x3000 : 0x2000;
    TestImage decoy = x64_test_image();
    decoy.e_lfanew = decoy_at;
    decoy.file_header.TimeDateStamp = 0xBAD0BAD0;
    const std::vector<std::uint8_t> decoy_bytes = build_image(decoy);
    TestImage image = x64_test_image();
    image.e_lfanew = real;
    image.file_header.TimeDateStamp = stamp;
    image.blobs.push_back({decoy_at, std::vector<std::uint8_t>(decoy_bytes.begin() + decoy_at,
                                                               decoy_bytes.begin() + decoy_at + 0x400)});
    image.total_size = 68 * 1024;
    return image;
}

// One version of the file that the test of a block rewritten in place
// flips between: an image whose headers fill its one 4 KiB block (90
// sections), with the file header's stamp, fields spread over the optional
// header and every section's name and place telling the versions apart, so
// that a read of half of one version and half of the other shows.
TestImage block_version(int version) {
    TestImage image = x64_test_image();
    const std::uint32_t tag = version == 0 ? 0x33333333 : 0x44444444;
    image.file_header.TimeDateStamp = tag;
    image.optional64.MajorLinkerVersion = static_cast<std::uint8_t>(version == 0 ? 12 : 14);
    image.optional64.SizeOfCode = tag & 0xFFF000;
    image.optional64.AddressOfEntryPoint = 0x1000 + static_cast<std::uint32_t>(version) * 0x10;
    image.optional64.MajorImageVersion = static_cast<std::uint16_t>(version + 1);
    image.optional64.CheckSum = tag;
    image.optional64.SizeOfStackReserve = 0x100000u << version;
    image.optional64.SizeOfHeapCommit = 0x1000u << version;
    image.optional64.LoaderFlags = tag;
    image.sections.clear();
    for (std::uint32_t i = 0; i < 90; ++i) {
        IMAGE_SECTION_HEADER s = text_section();
        // ".a00" to ".a89", or ".b00" to ".b89"
        s.Name = 0x2E | std::uint64_t{0x61u + static_cast<std::uint32_t>(version)} << 8 |
                 std::uint64_t{'0' + i / 10} << 16 | std::uint64_t{'0' + i % 10} << 24;
        s.VirtualAddress = 0x1000 * (i + 1);
        s.VirtualSize = tag & 0xFFF;
        s.SizeOfRawData = 0;
        s.PointerToRawData = 0;
        image.sections.push_back(s);
    }
    image.file_header.NumberOfSections = 90;
    image.total_size = 4096;
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES_DIR [FIXTURES_DIR]\n", argv[0]);
        return 2;
    }
    TestImage arm64 = x64_test_image();
    arm64.file_header.Machine = 0xAA64;
    TestImage cut_in_optional_header = x64_test_image();
    cut_in_optional_header.total_size = cut_in_optional_header.e_lfanew + NT_OPTIONAL_HEADER + 30;
    TestImage cut_in_file_header = x86_test_image();
    cut_in_file_header.total_size = cut_in_file_header.e_lfanew + NT_OPTIONAL_HEADER - 1;
    // A debug directory as a linker writes one: the PDB, the compilers'
    // feature counts, a POGO entry, a reproducible build's hash and the CET
    // bit; and an old one with a PDB 2.0 record.
    const std::uint8_t data4[8] = {0x87, 0x8E, 0x5A, 0x2D, 0x63, 0xB6, 0xCC, 0x4B};
    std::vector<std::uint8_t> features(20, 0);
    features[4] = 120;
    features[8] = 118;
    std::vector<std::uint8_t> repro = {32, 0, 0, 0};
    for (std::uint8_t b = 0; b < 32; ++b) repro.push_back(static_cast<std::uint8_t>(0xA0 + b));
    TestImage debug = x64_test_image();
    add_debug_directory(&debug, {debug_entry(PE_DEBUG_TYPE_CODEVIEW,
                                             codeview_rsds(0x497B72F6, 0x390A, 0x44FC, data4, 3, "D:\\out\\App.pdb")),
                                 debug_entry(PE_DEBUG_TYPE_VC_FEATURE, features),
                                 debug_entry(PE_DEBUG_TYPE_POGO, {'L', 'T', 'C', 'G', 0, 0, 0, 0}),
                                 debug_entry(PE_DEBUG_TYPE_REPRO, repro),
                                 debug_entry(PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS, {1, 0, 0, 0})});
    TestImage debug_nb10 = x86_test_image();
    add_debug_directory(&debug_nb10, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_nb10(0x3F2A5B01, 2, "old.pdb"))});
    // Every part beyond the headers: imports by name and by ordinal, a
    // delay-loaded DLL, exports, TLS callbacks, and an overlay that ends in a
    // certificate table.
    TestImage parts = x64_test_image();
    add_debug_directory(&parts, {debug_entry(PE_DEBUG_TYPE_CODEVIEW,
                                             codeview_rsds(0x01020304, 0x0506, 0x0708, data4, 1, "parts.pdb"))});
    add_import_directory(&parts, {{"KERNEL32.dll", {"ExitProcess", "GetProcAddress"}}, {"WS2_32.dll", {"#23"}}});
    add_import_directory(&parts, {{"user32.dll", {"MessageBoxA"}}}, true, 0x5000, 0x1800);
    add_export_directory(&parts, "parts.dll", 3, 2);
    add_tls_directory(&parts, 2);
    // A whole load configuration, whose CHPE metadata makes the image ARM64EC.
    add_data_section(&parts, 0x67666E632E, 0x8000, 0x2400, PE_DIRECTORY_LOAD_CONFIG,
                     static_cast<std::uint32_t>(LOAD_CONFIG_SIZE[LAYOUT_PE32_PLUS]),
                     load_config_bytes(LAYOUT_PE32_PLUS, static_cast<std::uint32_t>(LOAD_CONFIG_SIZE[LAYOUT_PE32_PLUS]),
                                       {{LC_SecurityCookie, 0x140004000}, {LC_GuardCFCheckFunctionPointer, 0x140003000},
                                        {LC_GuardCFFunctionTable, 0x140005000}, {LC_GuardCFFunctionCount, 12},
                                        {LC_GuardFlags, 0x10417500}, {LC_ProcessAffinityMask, 3},
                                        {LC_ProcessHeapFlags, 0x40}, {LC_CHPEMetadataPointer, 0x140006000},
                                        {LC_GuardEHContinuationCount, 2}, {LC_GuardMemcpyFunctionPointer, 0x140007000}}));
    add_version_resource(&parts, 0x00020003, 0x00040005,
                         {{"CompanyName", "Velmo tests"}, {"FileVersion", "2.3.4.5"}, {"ProductName", "parts"}});
    parts.optional64.SizeOfImage = 0xB000;  // past the last section
    parts.e_lfanew = 0x100;                 // room for a Rich header
    parts.rich_entries = {{0x01047A61, 12}, {0x00FF7A61, 3}, {0x01027A61, 40}};
    parts.total_size = 0x2E00;
    parts.data_directories[PE_DIRECTORY_SECURITY] = {0x2C00, 0x200};
    struct Output {
        const char* name;
        TestImage image;
        bool sample;
    };
    const Output outputs[] = {
        {"x86.exe", x86_test_image(), true},
        {"x64.exe", x64_test_image(), true},
        {"arm64.exe", arm64, false},
        {"cut-in-optional-header.exe", cut_in_optional_header, false},
        {"cut-in-file-header.exe", cut_in_file_header, false},
        {"flip-a.exe", flip_version(0x2000, 0x11111111), false},
        {"flip-b.exe", flip_version(0x3000, 0x22222222), false},
        {"block-a.exe", block_version(0), false},
        {"block-b.exe", block_version(1), false},
        {"debug-rsds.exe", debug, false},
        {"debug-nb10.exe", debug_nb10, false},
        {"parts.exe", parts, false},
    };
    for (const Output& o : outputs) {
        if (!o.sample && argc < 3) {
            continue;
        }
        const std::string path = std::string(o.sample ? argv[1] : argv[2]) + "/" + o.name;
        if (!write_file(path, build_image(o.image))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
