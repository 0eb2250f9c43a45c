// Fuzz target: the bytes are a whole file. They are located and reported as
// for any file named with -f (the report goes to /dev/null), and the decoded
// headers are checked against a second reader of the same bytes that is
// deliberately plain: byte arithmetic, each field taken after the one
// before by its width, in the order the PE/COFF format lists them. The
// library finds fields through its field table; a field in the wrong place
// there, or bound to another's name, makes the two disagree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/read/image.h"
#include "report/report.h"
#include "testkit/capture.h"

using namespace velmo;

namespace {

// Widths of the fields in file order.
constexpr unsigned FILE_HEADER_WIDTHS[] = {2, 2, 4, 4, 4, 2, 2};
constexpr unsigned PE32_WIDTHS[] = {2, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2,
                                    2, 2, 2, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};
constexpr unsigned PE32_PLUS_WIDTHS[] = {2, 1, 1, 4, 4, 4, 4, 4, 8, 4, 4, 2, 2, 2, 2,
                                         2, 2, 4, 4, 4, 4, 2, 2, 8, 8, 8, 8, 4, 4};

// Little-endian, zero past the end of the bytes.
std::uint64_t plain_read(const std::uint8_t* data, std::size_t size, std::uint64_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        if (at + i < size) value |= std::uint64_t{data[at + i]} << (8 * i);
    }
    return value;
}

template <std::size_t N>
std::vector<std::uint64_t> plain_fields(const std::uint8_t* data, std::size_t size, std::uint64_t at,
                                        const unsigned (&widths)[N]) {
    std::vector<std::uint64_t> values;
    for (unsigned width : widths) {
        values.push_back(plain_read(data, size, at, width));
        at += width;
    }
    return values;
}

std::vector<std::uint64_t> library_fields(const IMAGE_FILE_HEADER& h) {
    return {h.Machine, h.NumberOfSections, h.TimeDateStamp, h.PointerToSymbolTable,
            h.NumberOfSymbols, h.SizeOfOptionalHeader, h.Characteristics};
}

std::vector<std::uint64_t> library_fields(const IMAGE_OPTIONAL_HEADER32& h) {
    return {h.Magic, h.MajorLinkerVersion, h.MinorLinkerVersion, h.SizeOfCode, h.SizeOfInitializedData,
            h.SizeOfUninitializedData, h.AddressOfEntryPoint, h.BaseOfCode, h.BaseOfData, h.ImageBase,
            h.SectionAlignment, h.FileAlignment, h.MajorOperatingSystemVersion, h.MinorOperatingSystemVersion,
            h.MajorImageVersion, h.MinorImageVersion, h.MajorSubsystemVersion, h.MinorSubsystemVersion,
            h.Win32VersionValue, h.SizeOfImage, h.SizeOfHeaders, h.CheckSum, h.Subsystem, h.DllCharacteristics,
            h.SizeOfStackReserve, h.SizeOfStackCommit, h.SizeOfHeapReserve, h.SizeOfHeapCommit, h.LoaderFlags,
            h.NumberOfRvaAndSizes};
}

std::vector<std::uint64_t> library_fields(const IMAGE_OPTIONAL_HEADER64& h) {
    return {h.Magic, h.MajorLinkerVersion, h.MinorLinkerVersion, h.SizeOfCode, h.SizeOfInitializedData,
            h.SizeOfUninitializedData, h.AddressOfEntryPoint, h.BaseOfCode, h.ImageBase, h.SectionAlignment,
            h.FileAlignment, h.MajorOperatingSystemVersion, h.MinorOperatingSystemVersion, h.MajorImageVersion,
            h.MinorImageVersion, h.MajorSubsystemVersion, h.MinorSubsystemVersion, h.Win32VersionValue,
            h.SizeOfImage, h.SizeOfHeaders, h.CheckSum, h.Subsystem, h.DllCharacteristics, h.SizeOfStackReserve,
            h.SizeOfStackCommit, h.SizeOfHeapReserve, h.SizeOfHeapCommit, h.LoaderFlags, h.NumberOfRvaAndSizes};
}

// What the plain reader makes of the bytes: the status the report should
// give and, for a supported machine, where the NT headers are.
int plain_status(const std::uint8_t* data, std::size_t size, std::uint64_t* e_lfanew) {
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') return ERR_NOT_AN_IMAGE;
    const std::uint64_t at = plain_read(data, size, 0x3C, 4);
    if (at >= size || size - at < 24 || std::memcmp(data + at, "PE\0\0", 4) != 0) return ERR_NOT_AN_IMAGE;
    const std::uint64_t machine = plain_read(data, size, at + 4, 2);
    if (machine != 0x14C && machine != 0x8664) return ERR_UNSUPPORTED_MACHINE;
    *e_lfanew = at;
    return STATUS_OK;
}

void check(bool agreed, const char* what) {
    if (!agreed) {
        std::fprintf(stderr, "the field table and the plain reader disagree on %s\n", what);
        std::abort();  // a real finding
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap block of exactly the input's size, so that any read past its
    // end is caught by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    if (size > 0) {
        std::memcpy(block.get(), data, size);
    }
    const ByteView image{block.get(), size};
    NtHeadersView nt32{nullptr, 0};
    NtHeadersView nt64{nullptr, 0};
    const int located = locate_nt_headers(image, &nt32, &nt64);
    const int dumped = dump_headers(image, DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER);
    std::uint64_t e_lfanew = 0;
    check(located == dumped && located == plain_status(block.get(), size, &e_lfanew), "the status");
    if (located != STATUS_OK) {
        return 0;
    }
    check((nt32.data == nullptr) != (nt64.data == nullptr), "the layout");
    const NtHeadersView nt = nt32.data != nullptr ? nt32 : nt64;
    check(nt.data == block.get() + e_lfanew, "where the NT headers are");

    IMAGE_FILE_HEADER file_header{};
    decode_file_header(nt, &file_header);
    check(library_fields(file_header) == plain_fields(block.get(), size, e_lfanew + 4, FILE_HEADER_WIDTHS),
          "the file header");
    if (nt32.data != nullptr) {
        IMAGE_OPTIONAL_HEADER32 h{};
        decode_optional_header32(nt32, &h);
        check(library_fields(h) == plain_fields(block.get(), size, e_lfanew + 24, PE32_WIDTHS), "the PE32 header");
    } else {
        IMAGE_OPTIONAL_HEADER64 h{};
        decode_optional_header64(nt64, &h);
        check(library_fields(h) == plain_fields(block.get(), size, e_lfanew + 24, PE32_PLUS_WIDTHS),
              "the PE32+ header");
    }
    return 0;
}
