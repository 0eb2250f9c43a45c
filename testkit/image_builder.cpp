#include "testkit/image_builder.h"

#include <cstdio>

#include "image/pe_format.h"

namespace {

void put(std::vector<std::uint8_t>* out, std::uint64_t offset, std::uint64_t value, unsigned width) {
    if (out->size() < offset + width) {
        out->resize(static_cast<std::size_t>(offset + width), 0);
    }
    for (unsigned i = 0; i < width; ++i) {
        (*out)[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <typename OptionalHeader>
void put_common_fields(std::vector<std::uint8_t>* out, std::uint64_t at, const OptionalHeader& h) {
    put(out, at + OH_MAGIC, h.Magic, 2);
    put(out, at + OH_MAJOR_LINKER_VERSION, h.MajorLinkerVersion, 1);
    put(out, at + OH_MINOR_LINKER_VERSION, h.MinorLinkerVersion, 1);
    put(out, at + OH_SIZE_OF_CODE, h.SizeOfCode, 4);
    put(out, at + OH_SIZE_OF_INITIALIZED_DATA, h.SizeOfInitializedData, 4);
    put(out, at + OH_SIZE_OF_UNINITIALIZED_DATA, h.SizeOfUninitializedData, 4);
    put(out, at + OH_ADDRESS_OF_ENTRY_POINT, h.AddressOfEntryPoint, 4);
    put(out, at + OH_BASE_OF_CODE, h.BaseOfCode, 4);
    put(out, at + OH_SECTION_ALIGNMENT, h.SectionAlignment, 4);
    put(out, at + OH_FILE_ALIGNMENT, h.FileAlignment, 4);
    put(out, at + OH_MAJOR_OPERATING_SYSTEM_VERSION, h.MajorOperatingSystemVersion, 2);
    put(out, at + OH_MINOR_OPERATING_SYSTEM_VERSION, h.MinorOperatingSystemVersion, 2);
    put(out, at + OH_MAJOR_IMAGE_VERSION, h.MajorImageVersion, 2);
    put(out, at + OH_MINOR_IMAGE_VERSION, h.MinorImageVersion, 2);
    put(out, at + OH_MAJOR_SUBSYSTEM_VERSION, h.MajorSubsystemVersion, 2);
    put(out, at + OH_MINOR_SUBSYSTEM_VERSION, h.MinorSubsystemVersion, 2);
    put(out, at + OH_WIN32_VERSION_VALUE, h.Win32VersionValue, 4);
    put(out, at + OH_SIZE_OF_IMAGE, h.SizeOfImage, 4);
    put(out, at + OH_SIZE_OF_HEADERS, h.SizeOfHeaders, 4);
    put(out, at + OH_CHECK_SUM, h.CheckSum, 4);
    put(out, at + OH_SUBSYSTEM, h.Subsystem, 2);
    put(out, at + OH_DLL_CHARACTERISTICS, h.DllCharacteristics, 2);
}

IMAGE_OPTIONAL_HEADER32 default_optional32() {
    IMAGE_OPTIONAL_HEADER32 h{};
    h.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    h.MajorLinkerVersion = 14;
    h.MinorLinkerVersion = 29;
    h.SizeOfCode = 0x200;
    h.SizeOfInitializedData = 0;
    h.SizeOfUninitializedData = 0;
    h.AddressOfEntryPoint = 0x1000;
    h.BaseOfCode = 0x1000;
    h.BaseOfData = 0x2000;
    h.ImageBase = 0x400000;
    h.SectionAlignment = 0x1000;
    h.FileAlignment = 0x200;
    h.MajorOperatingSystemVersion = 6;
    h.MinorOperatingSystemVersion = 0;
    h.MajorImageVersion = 1;
    h.MinorImageVersion = 2;
    h.MajorSubsystemVersion = 6;
    h.MinorSubsystemVersion = 1;
    h.Win32VersionValue = 0;
    h.SizeOfImage = 0x2000;
    h.SizeOfHeaders = 0x200;
    h.CheckSum = 0x6A2B;
    h.Subsystem = 3;
    h.DllCharacteristics = 0x8140;
    h.SizeOfStackReserve = 0x100000;
    h.SizeOfStackCommit = 0x1000;
    h.SizeOfHeapReserve = 0x100000;
    h.SizeOfHeapCommit = 0x1000;
    h.LoaderFlags = 0;
    h.NumberOfRvaAndSizes = 16;
    return h;
}

IMAGE_OPTIONAL_HEADER64 default_optional64() {
    IMAGE_OPTIONAL_HEADER64 h{};
    h.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    h.MajorLinkerVersion = 14;
    h.MinorLinkerVersion = 36;
    h.SizeOfCode = 0x200;
    h.SizeOfInitializedData = 0;
    h.SizeOfUninitializedData = 0;
    h.AddressOfEntryPoint = 0x1000;
    h.BaseOfCode = 0x1000;
    h.ImageBase = 0x140000000ull;
    h.SectionAlignment = 0x1000;
    h.FileAlignment = 0x200;
    h.MajorOperatingSystemVersion = 6;
    h.MinorOperatingSystemVersion = 0;
    h.MajorImageVersion = 0;
    h.MinorImageVersion = 0;
    h.MajorSubsystemVersion = 6;
    h.MinorSubsystemVersion = 0;
    h.Win32VersionValue = 0;
    h.SizeOfImage = 0x2000;
    h.SizeOfHeaders = 0x200;
    h.CheckSum = 0;
    h.Subsystem = 3;
    h.DllCharacteristics = 0x8160;
    h.SizeOfStackReserve = 0x100000;
    h.SizeOfStackCommit = 0x1000;
    h.SizeOfHeapReserve = 0x100000;
    h.SizeOfHeapCommit = 0x1000;
    h.LoaderFlags = 0;
    h.NumberOfRvaAndSizes = 16;
    return h;
}

}  // namespace

TestImage x86_test_image() {
    TestImage t{};
    t.e_magic = IMAGE_DOS_SIGNATURE;
    t.e_lfanew = 0x80;
    t.signature = IMAGE_NT_SIGNATURE;
    t.file_header = IMAGE_FILE_HEADER{IMAGE_FILE_MACHINE_I386, 1, 0x5F5E1000, 0, 0, 0xE0, 0x0102};
    t.pe32_plus = false;
    t.optional32 = default_optional32();
    t.optional64 = default_optional64();
    t.with_text_section = true;
    t.total_size = 0;
    return t;
}

TestImage x64_test_image() {
    TestImage t = x86_test_image();
    t.file_header = IMAGE_FILE_HEADER{IMAGE_FILE_MACHINE_AMD64, 1, 0x6553F100, 0, 0, 0xF0, 0x0022};
    t.pe32_plus = true;
    return t;
}

std::vector<std::uint8_t> build_image(const TestImage& spec) {
    std::vector<std::uint8_t> out(DOS_HEADER_SIZE, 0);
    put(&out, DOS_E_MAGIC, spec.e_magic, 2);
    put(&out, DOS_E_LFANEW, spec.e_lfanew, 4);

    const std::uint64_t nt = spec.e_lfanew;
    put(&out, nt + NT_SIGNATURE, spec.signature, 4);
    const std::uint64_t fh = nt + NT_FILE_HEADER;
    const IMAGE_FILE_HEADER& f = spec.file_header;
    put(&out, fh + FH_MACHINE, f.Machine, 2);
    put(&out, fh + FH_NUMBER_OF_SECTIONS, f.NumberOfSections, 2);
    put(&out, fh + FH_TIME_DATE_STAMP, f.TimeDateStamp, 4);
    put(&out, fh + FH_POINTER_TO_SYMBOL_TABLE, f.PointerToSymbolTable, 4);
    put(&out, fh + FH_NUMBER_OF_SYMBOLS, f.NumberOfSymbols, 4);
    put(&out, fh + FH_SIZE_OF_OPTIONAL_HEADER, f.SizeOfOptionalHeader, 2);
    put(&out, fh + FH_CHARACTERISTICS, f.Characteristics, 2);

    const std::uint64_t oh = nt + NT_OPTIONAL_HEADER;
    std::uint64_t directories = 0;
    std::uint32_t directory_count = 0;
    if (spec.pe32_plus) {
        const IMAGE_OPTIONAL_HEADER64& h = spec.optional64;
        put_common_fields(&out, oh, h);
        put(&out, oh + OH64_IMAGE_BASE, h.ImageBase, 8);
        put(&out, oh + OH64_SIZE_OF_STACK_RESERVE, h.SizeOfStackReserve, 8);
        put(&out, oh + OH64_SIZE_OF_STACK_COMMIT, h.SizeOfStackCommit, 8);
        put(&out, oh + OH64_SIZE_OF_HEAP_RESERVE, h.SizeOfHeapReserve, 8);
        put(&out, oh + OH64_SIZE_OF_HEAP_COMMIT, h.SizeOfHeapCommit, 8);
        put(&out, oh + OH64_LOADER_FLAGS, h.LoaderFlags, 4);
        put(&out, oh + OH64_NUMBER_OF_RVA_AND_SIZES, h.NumberOfRvaAndSizes, 4);
        directories = oh + OH64_DATA_DIRECTORIES;
        directory_count = h.NumberOfRvaAndSizes;
    } else {
        const IMAGE_OPTIONAL_HEADER32& h = spec.optional32;
        put_common_fields(&out, oh, h);
        put(&out, oh + OH32_BASE_OF_DATA, h.BaseOfData, 4);
        put(&out, oh + OH32_IMAGE_BASE, h.ImageBase, 4);
        put(&out, oh + OH32_SIZE_OF_STACK_RESERVE, h.SizeOfStackReserve, 4);
        put(&out, oh + OH32_SIZE_OF_STACK_COMMIT, h.SizeOfStackCommit, 4);
        put(&out, oh + OH32_SIZE_OF_HEAP_RESERVE, h.SizeOfHeapReserve, 4);
        put(&out, oh + OH32_SIZE_OF_HEAP_COMMIT, h.SizeOfHeapCommit, 4);
        put(&out, oh + OH32_LOADER_FLAGS, h.LoaderFlags, 4);
        put(&out, oh + OH32_NUMBER_OF_RVA_AND_SIZES, h.NumberOfRvaAndSizes, 4);
        directories = oh + OH32_DATA_DIRECTORIES;
        directory_count = h.NumberOfRvaAndSizes;
    }
    // Empty data directories; a silly count is capped so the image stays small.
    const std::uint32_t written_directories = directory_count < 16 ? directory_count : 16;
    if (written_directories > 0) {
        put(&out, directories + written_directories * DATA_DIRECTORY_SIZE - 1, 0, 1);
    }

    if (spec.with_text_section) {
        // The section table follows the optional header as its size claims.
        const std::uint64_t table = oh + f.SizeOfOptionalHeader;
        put(&out, table + 0, 0x747865742E, 8);  // ".text"
        put(&out, table + 8, 0x1000, 4);        // VirtualSize
        put(&out, table + 12, 0x1000, 4);       // VirtualAddress
        put(&out, table + 16, 0x200, 4);        // SizeOfRawData
        put(&out, table + 20, 0x200, 4);        // PointerToRawData
        put(&out, table + 36, 0x60000020, 4);   // code, execute, read
        if (out.size() < 0x200) {
            out.resize(0x200, 0);
        }
        const std::uint64_t raw = out.size() <= 0x200 ? 0x200 : out.size();
        put(&out, raw, 0xC3, 1);  // ret
        out.resize(static_cast<std::size_t>(raw + 0x200), 0);
    }
    if (spec.total_size != 0) {
        out.resize(spec.total_size, 0);
    }
    return out;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}
