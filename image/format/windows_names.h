#pragma once

// Constants of the PE/COFF format. Field offsets and widths are in
// field_layouts.h; every header field is read through those and the little-endian
// reader, and nothing is ever cast onto the bytes.
//
// <windows.h> defines some of these names as macros with the same values.
// Where it came first, its macros stand in for ours, so that a program may
// include both in either order.

#include <cstdint>

#include "field_layouts.h"
#include "named_values.h"

namespace velmo {

#ifndef IMAGE_DOS_SIGNATURE
inline constexpr std::uint16_t IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"
#endif
#ifndef IMAGE_NT_SIGNATURE
inline constexpr std::uint32_t IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
#endif
#ifndef IMAGE_FILE_MACHINE_I386
inline constexpr std::uint16_t IMAGE_FILE_MACHINE_I386 = PE_MACHINE_I386;
#endif
#ifndef IMAGE_FILE_MACHINE_AMD64
inline constexpr std::uint16_t IMAGE_FILE_MACHINE_AMD64 = PE_MACHINE_AMD64;
#endif
#ifndef IMAGE_NT_OPTIONAL_HDR32_MAGIC
inline constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = PE_MAGIC_PE32;
#endif
#ifndef IMAGE_NT_OPTIONAL_HDR64_MAGIC
inline constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = PE_MAGIC_PE32_PLUS;
#endif

// How far past e_lfanew the header report's reads reach: to the end of the
// larger (PE32+) optional header's fixed fields.
inline constexpr std::uint64_t NT_HEADERS_READ_EXTENT = NT_OPTIONAL_HEADER + OPTIONAL_HEADER_SIZE[LAYOUT_PE32_PLUS];

}  // namespace velmo
