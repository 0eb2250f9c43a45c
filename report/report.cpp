/*
 * Prints the file header and optional header of a PE image to standard output as right-aligned
 * values with labels. dump_headers locates the NT headers, decodes each block asked for into a
 * zeroed local structure and hands that to the printer for the block. The 32-bit and 64-bit
 * optional headers share two templates for the lines that read alike, and their own printers add
 * the lines between and after them. The file header's date goes through platform_local_time, so
 * that one line depends on the time zone of the process.
 */
#include "report/report.h"

#include <cstdio>

#include "report/local_time.h"

namespace velmo {

namespace {

// Indexed by tm_wday, which counts from Sunday as 0; the months below are indexed by tm_mon, with
// January as 0.
const char* const DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The two layouts share every line but base of data and the width of a few
// fields; this prints the lines that read the same in both.
template <typename OptionalHeader>
void print_versions_to_dll_characteristics(const OptionalHeader* h) {
    // Thirteen columns, the dot and two digits fill the same 16 columns as the single values:
    // major 5 and minor 1 end in "5.01", not "5.1".
    std::printf("    %13d.%02d operating system version\n", h->MajorOperatingSystemVersion,
                h->MinorOperatingSystemVersion);
    std::printf("    %13d.%02d image version\n", h->MajorImageVersion, h->MinorImageVersion);
    std::printf("    %13d.%02d subsystem version\n", h->MajorSubsystemVersion, h->MinorSubsystemVersion);
    // Shown as signed: a value of 0x80000000 or more prints as a negative number.
    std::printf("    %16d Win32 version\n", static_cast<int>(h->Win32VersionValue));
    std::printf("    %16x size of image\n", h->SizeOfImage);
    std::printf("    %16x size of hdrs\n", h->SizeOfHeaders);
    std::printf("    %16x checksum\n", h->CheckSum);
    std::printf("    %16d subsystem\n", h->Subsystem);
    std::printf("    %16x DLL characteristics\n", h->DllCharacteristics);
}

// Reads the fields by name, so one body serves both header types. It stops at BaseOfCode because
// the 64-bit header has no BaseOfData; print_optional_header32 prints that line itself, right
// after this call.
template <typename OptionalHeader>
void print_magic_to_base_of_code(const OptionalHeader* h) {
    std::printf("OPTIONAL HEADER VALUES\n");
    std::printf("    %16x magic #\n", h->Magic);
    std::printf("    %16.2f linker version\n", static_cast<double>(h->MajorLinkerVersion));
    std::printf("    %16x size of code \n", h->SizeOfCode);
    std::printf("    %16x size of initialized data\n", h->SizeOfInitializedData);
    std::printf("    %16x size of uninitialized data\n", h->SizeOfUninitializedData);
    std::printf("    %16x entry point\n", h->AddressOfEntryPoint);
    std::printf("    %16x base of code\n", h->BaseOfCode);
}

}  // namespace

void print_time_stamp(std::uint32_t stamp) {
    std::tm t{};
    // The unsigned stamp is reinterpreted as signed, so 0xFFFFFFFF becomes -1, is refused by
    // platform_local_time and prints nothing. The day and month are checked before they index the
    // name tables.
    if (!platform_local_time(static_cast<std::int32_t>(stamp), &t) || t.tm_wday < 0 || t.tm_wday > 6 ||
        t.tm_mon < 0 || t.tm_mon > 11) {
        return;
    }
    // tm_year counts from 1900, and the time is padded with spaces, not zeros: stamp 0 in UTC
    // gives "Thu Jan 1  0: 0: 0 1970".
    std::printf("%s %s %d %2d:%2d:%2d %d", DAY_NAMES[t.tm_wday], MONTH_NAMES[t.tm_mon], t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, t.tm_year + 1900);
}

void print_file_header(const IMAGE_FILE_HEADER* h) {
    std::printf("FILE HEADER VALUES\n");
    std::printf("    %16x machine\n", h->Machine);
    std::printf("    %16d number of sections\n", h->NumberOfSections);
    // The line is left open for print_time_stamp to add the date inside the parentheses; a stamp
    // that cannot be converted leaves "()".
    std::printf("    %16x time date stamp (", h->TimeDateStamp);
    print_time_stamp(h->TimeDateStamp);
    std::printf(")\n");
    std::printf("    %16x file pointer to symbol table\n", h->PointerToSymbolTable);
    std::printf("    %16d number of symbols\n", static_cast<int>(h->NumberOfSymbols));
    std::printf("    %16x size of optional header\n", h->SizeOfOptionalHeader);
    std::printf("    %16x characteristics\n", h->Characteristics);
    std::printf("\n");
}

void print_optional_header32(const IMAGE_OPTIONAL_HEADER32* h) {
    print_magic_to_base_of_code(h);
    std::printf("    %16x base of data\n", h->BaseOfData);
    std::printf("    %16x image base\n", h->ImageBase);
    std::printf("    %16x section alignment\n", h->SectionAlignment);
    std::printf("    %16x file alignment\n", h->FileAlignment);
    print_versions_to_dll_characteristics(h);
    std::printf("    %16x size of stack reserve\n", h->SizeOfStackReserve);
    std::printf("    %16x size of stack commit\n", h->SizeOfStackCommit);
    std::printf("    %16x size of heap reserve\n", h->SizeOfHeapReserve);
    std::printf("    %16x size of heap commit\n", h->SizeOfHeapCommit);
    std::printf("    %16x loader flags\n", h->LoaderFlags);
    std::printf("\n");
}

void print_optional_header64(const IMAGE_OPTIONAL_HEADER64* h) {
    print_magic_to_base_of_code(h);
    // The 64-bit header holds this and the four stack and heap sizes as 64-bit values; the cast
    // makes the argument match %llx whatever type the platform uses for them.
    std::printf("    %16llx image base\n", static_cast<unsigned long long>(h->ImageBase));
    std::printf("    %16x section alignment\n", h->SectionAlignment);
    std::printf("    %16x file alignment\n", h->FileAlignment);
    print_versions_to_dll_characteristics(h);
    std::printf("    %16llx size of stack reserve\n", static_cast<unsigned long long>(h->SizeOfStackReserve));
    std::printf("    %16llx size of stack commit\n", static_cast<unsigned long long>(h->SizeOfStackCommit));
    std::printf("    %16llx size of heap reserve\n", static_cast<unsigned long long>(h->SizeOfHeapReserve));
    std::printf("    %16llx size of heap commit\n", static_cast<unsigned long long>(h->SizeOfHeapCommit));
    std::printf("    %16x loader flags\n", h->LoaderFlags);
    std::printf("\n");
}

int dump_headers(ByteView image, unsigned flags) {
    NtHeadersView nt32{nullptr, 0};
    NtHeadersView nt64{nullptr, 0};
    const int status = locate_nt_headers(image, &nt32, &nt64);
    if (status < 0) {
        return status;
    }
    // The file header has the same layout in both kinds of image, so whichever view was found will
    // do. The optional header differs, which is why the choice is made again below.
    const NtHeadersView nt = nt32.data != nullptr ? nt32 : nt64;
    if ((flags & DUMP_FILE_HEADER) != 0) {
        IMAGE_FILE_HEADER file_header{};
        decode_file_header(nt, &file_header);
        print_file_header(&file_header);
    }
    if ((flags & DUMP_OPTIONAL_HEADER) != 0) {
        if (nt32.data != nullptr) {
            IMAGE_OPTIONAL_HEADER32 optional_header{};
            decode_optional_header32(nt32, &optional_header);
            print_optional_header32(&optional_header);
        } else {
            IMAGE_OPTIONAL_HEADER64 optional_header{};
            decode_optional_header64(nt64, &optional_header);
            print_optional_header64(&optional_header);
        }
    }
    return status;
}

}  // namespace velmo
