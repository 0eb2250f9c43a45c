#pragma once

#include <cstdint>

// Offsets and constants of the PE/COFF headers, as laid out in the file.
// Every header field is read through these and the little-endian reader;
// nothing is ever cast onto the bytes.

// DOS header, at offset 0 of the file.
inline constexpr std::uint64_t DOS_HEADER_SIZE = 64;
inline constexpr std::uint64_t DOS_E_MAGIC = 0x00;
inline constexpr std::uint64_t DOS_E_LFANEW = 0x3C;
inline constexpr std::uint16_t IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"

// NT headers, at e_lfanew.
inline constexpr std::uint64_t NT_SIGNATURE = 0;
inline constexpr std::uint64_t NT_FILE_HEADER = 4;
inline constexpr std::uint64_t NT_OPTIONAL_HEADER = 24;
inline constexpr std::uint32_t IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

// File header, offsets from its start.
inline constexpr std::uint64_t FILE_HEADER_SIZE = 20;
inline constexpr std::uint64_t FH_MACHINE = 0;
inline constexpr std::uint64_t FH_NUMBER_OF_SECTIONS = 2;
inline constexpr std::uint64_t FH_TIME_DATE_STAMP = 4;
inline constexpr std::uint64_t FH_POINTER_TO_SYMBOL_TABLE = 8;
inline constexpr std::uint64_t FH_NUMBER_OF_SYMBOLS = 12;
inline constexpr std::uint64_t FH_SIZE_OF_OPTIONAL_HEADER = 16;
inline constexpr std::uint64_t FH_CHARACTERISTICS = 18;

inline constexpr std::uint16_t IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr std::uint16_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;

inline constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
inline constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

// Optional header fields common to both layouts, offsets from its start.
inline constexpr std::uint64_t OH_MAGIC = 0;
inline constexpr std::uint64_t OH_MAJOR_LINKER_VERSION = 2;
inline constexpr std::uint64_t OH_MINOR_LINKER_VERSION = 3;
inline constexpr std::uint64_t OH_SIZE_OF_CODE = 4;
inline constexpr std::uint64_t OH_SIZE_OF_INITIALIZED_DATA = 8;
inline constexpr std::uint64_t OH_SIZE_OF_UNINITIALIZED_DATA = 12;
inline constexpr std::uint64_t OH_ADDRESS_OF_ENTRY_POINT = 16;
inline constexpr std::uint64_t OH_BASE_OF_CODE = 20;
inline constexpr std::uint64_t OH_SECTION_ALIGNMENT = 32;
inline constexpr std::uint64_t OH_FILE_ALIGNMENT = 36;
inline constexpr std::uint64_t OH_MAJOR_OPERATING_SYSTEM_VERSION = 40;
inline constexpr std::uint64_t OH_MINOR_OPERATING_SYSTEM_VERSION = 42;
inline constexpr std::uint64_t OH_MAJOR_IMAGE_VERSION = 44;
inline constexpr std::uint64_t OH_MINOR_IMAGE_VERSION = 46;
inline constexpr std::uint64_t OH_MAJOR_SUBSYSTEM_VERSION = 48;
inline constexpr std::uint64_t OH_MINOR_SUBSYSTEM_VERSION = 50;
inline constexpr std::uint64_t OH_WIN32_VERSION_VALUE = 52;
inline constexpr std::uint64_t OH_SIZE_OF_IMAGE = 56;
inline constexpr std::uint64_t OH_SIZE_OF_HEADERS = 60;
inline constexpr std::uint64_t OH_CHECK_SUM = 64;
inline constexpr std::uint64_t OH_SUBSYSTEM = 68;
inline constexpr std::uint64_t OH_DLL_CHARACTERISTICS = 70;

// Fields whose place differs between the 32-bit (PE32) and 64-bit (PE32+)
// layouts.
inline constexpr std::uint64_t OH32_BASE_OF_DATA = 24;
inline constexpr std::uint64_t OH32_IMAGE_BASE = 28;
inline constexpr std::uint64_t OH32_SIZE_OF_STACK_RESERVE = 72;
inline constexpr std::uint64_t OH32_SIZE_OF_STACK_COMMIT = 76;
inline constexpr std::uint64_t OH32_SIZE_OF_HEAP_RESERVE = 80;
inline constexpr std::uint64_t OH32_SIZE_OF_HEAP_COMMIT = 84;
inline constexpr std::uint64_t OH32_LOADER_FLAGS = 88;
inline constexpr std::uint64_t OH32_NUMBER_OF_RVA_AND_SIZES = 92;
inline constexpr std::uint64_t OH32_DATA_DIRECTORIES = 96;

inline constexpr std::uint64_t OH64_IMAGE_BASE = 24;
inline constexpr std::uint64_t OH64_SIZE_OF_STACK_RESERVE = 72;
inline constexpr std::uint64_t OH64_SIZE_OF_STACK_COMMIT = 80;
inline constexpr std::uint64_t OH64_SIZE_OF_HEAP_RESERVE = 88;
inline constexpr std::uint64_t OH64_SIZE_OF_HEAP_COMMIT = 96;
inline constexpr std::uint64_t OH64_LOADER_FLAGS = 104;
inline constexpr std::uint64_t OH64_NUMBER_OF_RVA_AND_SIZES = 108;
inline constexpr std::uint64_t OH64_DATA_DIRECTORIES = 112;

// How far past e_lfanew header field reads reach: to the end of the larger
// (64-bit) optional header's fixed fields.
inline constexpr std::uint64_t NT_HEADERS_READ_EXTENT = NT_OPTIONAL_HEADER + OH64_DATA_DIRECTORIES;

inline constexpr std::uint64_t DATA_DIRECTORY_SIZE = 8;
inline constexpr std::uint64_t SECTION_HEADER_SIZE = 40;
