#pragma once

// Every named value of the PE/COFF format that Velmo knows, written down
// once: machines, subsystems, magic numbers, the flag bits of the three
// characteristics fields, the data directory entries and the load
// configuration's GuardFlags bits, the debug directory's entry types and the
// EX_DLLCHARACTERISTICS bits. The names that the output forms show,
// the constants that the checks test and the test image builder's defaults
// all come from these lists, as field offsets come from field_layouts.h.
//
// Each list is an X-macro: VELMO_..._VALUES(X) calls X(id, value, "NAME") in
// the format's order; `id` is "NAME" made a C++ identifier (a leading digit
// gets "_", "+" becomes "_PLUS"). The constants below carry the prefix PE_
// so that <windows.h>, whose macros name many of the same values, cannot
// stand in for them.

#include <cstdint>

// The file header's Machine values (IMAGE_FILE_MACHINE_*).
#define VELMO_MACHINE_VALUES(X) \
    X(UNKNOWN, 0x0000, "UNKNOWN") \
    X(ALPHA, 0x0184, "ALPHA") \
    X(ALPHA64, 0x0284, "ALPHA64") \
    X(AM33, 0x01D3, "AM33") \
    X(AMD64, 0x8664, "AMD64") \
    X(ARM, 0x01C0, "ARM") \
    X(ARM64, 0xAA64, "ARM64") \
    X(ARM64EC, 0xA641, "ARM64EC") \
    X(ARM64X, 0xA64E, "ARM64X") \
    X(ARMNT, 0x01C4, "ARMNT") \
    X(EBC, 0x0EBC, "EBC") \
    X(I386, 0x014C, "I386") \
    X(IA64, 0x0200, "IA64") \
    X(LOONGARCH32, 0x6232, "LOONGARCH32") \
    X(LOONGARCH64, 0x6264, "LOONGARCH64") \
    X(M32R, 0x9041, "M32R") \
    X(MIPS16, 0x0266, "MIPS16") \
    X(MIPSFPU, 0x0366, "MIPSFPU") \
    X(MIPSFPU16, 0x0466, "MIPSFPU16") \
    X(POWERPC, 0x01F0, "POWERPC") \
    X(POWERPCFP, 0x01F1, "POWERPCFP") \
    X(R3000BE, 0x0160, "R3000BE") \
    X(R3000, 0x0162, "R3000") \
    X(R4000, 0x0166, "R4000") \
    X(R10000, 0x0168, "R10000") \
    X(RISCV32, 0x5032, "RISCV32") \
    X(RISCV64, 0x5064, "RISCV64") \
    X(RISCV128, 0x5128, "RISCV128") \
    X(SH3, 0x01A2, "SH3") \
    X(SH3DSP, 0x01A3, "SH3DSP") \
    X(SH4, 0x01A6, "SH4") \
    X(SH5, 0x01A8, "SH5") \
    X(THUMB, 0x01C2, "THUMB") \
    X(WCEMIPSV2, 0x0169, "WCEMIPSV2")

// The optional header's Subsystem values (IMAGE_SUBSYSTEM_*).
#define VELMO_SUBSYSTEM_VALUES(X) \
    X(UNKNOWN, 0, "UNKNOWN") \
    X(NATIVE, 1, "NATIVE") \
    X(WINDOWS_GUI, 2, "WINDOWS_GUI") \
    X(WINDOWS_CUI, 3, "WINDOWS_CUI") \
    X(OS2_CUI, 5, "OS2_CUI") \
    X(POSIX_CUI, 7, "POSIX_CUI") \
    X(NATIVE_WINDOWS, 8, "NATIVE_WINDOWS") \
    X(WINDOWS_CE_GUI, 9, "WINDOWS_CE_GUI") \
    X(EFI_APPLICATION, 10, "EFI_APPLICATION") \
    X(EFI_BOOT_SERVICE_DRIVER, 11, "EFI_BOOT_SERVICE_DRIVER") \
    X(EFI_RUNTIME_DRIVER, 12, "EFI_RUNTIME_DRIVER") \
    X(EFI_ROM, 13, "EFI_ROM") \
    X(XBOX, 14, "XBOX") \
    X(WINDOWS_BOOT_APPLICATION, 16, "WINDOWS_BOOT_APPLICATION")

// The optional header's Magic values.
#define VELMO_MAGIC_VALUES(X) \
    X(PE32, 0x10B, "PE32") \
    X(PE32_PLUS, 0x20B, "PE32+") \
    X(ROM, 0x107, "ROM")

// The file header's Characteristics bits (IMAGE_FILE_*).
#define VELMO_FILE_CHARACTERISTICS_VALUES(X) \
    X(RELOCS_STRIPPED, 0x0001, "RELOCS_STRIPPED") \
    X(EXECUTABLE_IMAGE, 0x0002, "EXECUTABLE_IMAGE") \
    X(LINE_NUMS_STRIPPED, 0x0004, "LINE_NUMS_STRIPPED") \
    X(LOCAL_SYMS_STRIPPED, 0x0008, "LOCAL_SYMS_STRIPPED") \
    X(AGGRESSIVE_WS_TRIM, 0x0010, "AGGRESSIVE_WS_TRIM") \
    X(LARGE_ADDRESS_AWARE, 0x0020, "LARGE_ADDRESS_AWARE") \
    X(BYTES_REVERSED_LO, 0x0080, "BYTES_REVERSED_LO") \
    X(_32BIT_MACHINE, 0x0100, "32BIT_MACHINE") \
    X(DEBUG_STRIPPED, 0x0200, "DEBUG_STRIPPED") \
    X(REMOVABLE_RUN_FROM_SWAP, 0x0400, "REMOVABLE_RUN_FROM_SWAP") \
    X(NET_RUN_FROM_SWAP, 0x0800, "NET_RUN_FROM_SWAP") \
    X(SYSTEM, 0x1000, "SYSTEM") \
    X(DLL, 0x2000, "DLL") \
    X(UP_SYSTEM_ONLY, 0x4000, "UP_SYSTEM_ONLY") \
    X(BYTES_REVERSED_HI, 0x8000, "BYTES_REVERSED_HI")

// The optional header's DllCharacteristics bits (IMAGE_DLLCHARACTERISTICS_*).
#define VELMO_DLL_CHARACTERISTICS_VALUES(X) \
    X(HIGH_ENTROPY_VA, 0x0020, "HIGH_ENTROPY_VA") \
    X(DYNAMIC_BASE, 0x0040, "DYNAMIC_BASE") \
    X(FORCE_INTEGRITY, 0x0080, "FORCE_INTEGRITY") \
    X(NX_COMPAT, 0x0100, "NX_COMPAT") \
    X(NO_ISOLATION, 0x0200, "NO_ISOLATION") \
    X(NO_SEH, 0x0400, "NO_SEH") \
    X(NO_BIND, 0x0800, "NO_BIND") \
    X(APPCONTAINER, 0x1000, "APPCONTAINER") \
    X(WDM_DRIVER, 0x2000, "WDM_DRIVER") \
    X(GUARD_CF, 0x4000, "GUARD_CF") \
    X(TERMINAL_SERVER_AWARE, 0x8000, "TERMINAL_SERVER_AWARE")

// A section header's Characteristics bits (IMAGE_SCN_*), but for the alignment
// field of bits 20 to 23, whose values 1 to 14 are ALIGN_1BYTES to ALIGN_8192BYTES.
#define VELMO_SECTION_CHARACTERISTICS_VALUES(X) \
    X(TYPE_NO_PAD, 0x00000008, "TYPE_NO_PAD") \
    X(CNT_CODE, 0x00000020, "CNT_CODE") \
    X(CNT_INITIALIZED_DATA, 0x00000040, "CNT_INITIALIZED_DATA") \
    X(CNT_UNINITIALIZED_DATA, 0x00000080, "CNT_UNINITIALIZED_DATA") \
    X(LNK_OTHER, 0x00000100, "LNK_OTHER") \
    X(LNK_INFO, 0x00000200, "LNK_INFO") \
    X(LNK_REMOVE, 0x00000800, "LNK_REMOVE") \
    X(LNK_COMDAT, 0x00001000, "LNK_COMDAT") \
    X(GPREL, 0x00008000, "GPREL") \
    X(MEM_PURGEABLE, 0x00020000, "MEM_PURGEABLE") \
    X(MEM_LOCKED, 0x00040000, "MEM_LOCKED") \
    X(MEM_PRELOAD, 0x00080000, "MEM_PRELOAD") \
    X(LNK_NRELOC_OVFL, 0x01000000, "LNK_NRELOC_OVFL") \
    X(MEM_DISCARDABLE, 0x02000000, "MEM_DISCARDABLE") \
    X(MEM_NOT_CACHED, 0x04000000, "MEM_NOT_CACHED") \
    X(MEM_NOT_PAGED, 0x08000000, "MEM_NOT_PAGED") \
    X(MEM_SHARED, 0x10000000, "MEM_SHARED") \
    X(MEM_EXECUTE, 0x20000000, "MEM_EXECUTE") \
    X(MEM_READ, 0x40000000, "MEM_READ") \
    X(MEM_WRITE, 0x80000000, "MEM_WRITE")

// The data directory entries by index (IMAGE_DIRECTORY_ENTRY_*).
#define VELMO_DATA_DIRECTORY_VALUES(X) \
    X(EXPORT, 0, "EXPORT") \
    X(IMPORT, 1, "IMPORT") \
    X(RESOURCE, 2, "RESOURCE") \
    X(EXCEPTION, 3, "EXCEPTION") \
    X(SECURITY, 4, "SECURITY") \
    X(BASERELOC, 5, "BASERELOC") \
    X(DEBUG, 6, "DEBUG") \
    X(ARCHITECTURE, 7, "ARCHITECTURE") \
    X(GLOBALPTR, 8, "GLOBALPTR") \
    X(TLS, 9, "TLS") \
    X(LOAD_CONFIG, 10, "LOAD_CONFIG") \
    X(BOUND_IMPORT, 11, "BOUND_IMPORT") \
    X(IAT, 12, "IAT") \
    X(DELAY_IMPORT, 13, "DELAY_IMPORT") \
    X(COM_DESCRIPTOR, 14, "COM_DESCRIPTOR") \
    X(RESERVED, 15, "RESERVED")

// The debug directory's entry types (IMAGE_DEBUG_TYPE_*).
#define VELMO_DEBUG_TYPE_VALUES(X) \
    X(UNKNOWN, 0, "UNKNOWN") \
    X(COFF, 1, "COFF") \
    X(CODEVIEW, 2, "CODEVIEW") \
    X(FPO, 3, "FPO") \
    X(MISC, 4, "MISC") \
    X(EXCEPTION, 5, "EXCEPTION") \
    X(FIXUP, 6, "FIXUP") \
    X(OMAP_TO_SRC, 7, "OMAP_TO_SRC") \
    X(OMAP_FROM_SRC, 8, "OMAP_FROM_SRC") \
    X(BORLAND, 9, "BORLAND") \
    X(RESERVED10, 10, "RESERVED10") \
    X(CLSID, 11, "CLSID") \
    X(VC_FEATURE, 12, "VC_FEATURE") \
    X(POGO, 13, "POGO") \
    X(ILTCG, 14, "ILTCG") \
    X(MPX, 15, "MPX") \
    X(REPRO, 16, "REPRO") \
    X(EMBEDDED_PORTABLE_PDB, 17, "EMBEDDED_PORTABLE_PDB") \
    X(SPGO, 18, "SPGO") \
    X(PDBCHECKSUM, 19, "PDBCHECKSUM") \
    X(EX_DLLCHARACTERISTICS, 20, "EX_DLLCHARACTERISTICS")

// The bits of an EX_DLLCHARACTERISTICS debug entry's data
// (IMAGE_DLLCHARACTERISTICS_EX_*).
#define VELMO_EX_DLL_CHARACTERISTICS_VALUES(X) \
    X(CET_COMPAT, 0x01, "CET_COMPAT") \
    X(CET_COMPAT_STRICT_MODE, 0x02, "CET_COMPAT_STRICT_MODE") \
    X(CET_SET_CONTEXT_IP_VALIDATION_RELAXED_MODE, 0x04, "CET_SET_CONTEXT_IP_VALIDATION_RELAXED_MODE") \
    X(CET_DYNAMIC_APIS_ALLOW_IN_PROC, 0x08, "CET_DYNAMIC_APIS_ALLOW_IN_PROC") \
    X(CET_RESERVED_1, 0x10, "CET_RESERVED_1") \
    X(CET_RESERVED_2, 0x20, "CET_RESERVED_2") \
    X(FORWARD_CFI_COMPAT, 0x40, "FORWARD_CFI_COMPAT") \
    X(HOTPATCH_COMPATIBLE, 0x80, "HOTPATCH_COMPATIBLE")

// A WIN_CERTIFICATE's wRevision and wCertificateType (WIN_CERT_*).
#define VELMO_WIN_CERT_REVISION_VALUES(X) \
    X(REVISION_1_0, 0x0100, "REVISION_1_0") \
    X(REVISION_2_0, 0x0200, "REVISION_2_0")
#define VELMO_WIN_CERT_TYPE_VALUES(X) \
    X(X509, 0x0001, "X509") \
    X(PKCS_SIGNED_DATA, 0x0002, "PKCS_SIGNED_DATA") \
    X(RESERVED_1, 0x0003, "RESERVED_1") \
    X(TS_STACK_SIGNED, 0x0004, "TS_STACK_SIGNED")

// The .NET header's Flags bits (COMIMAGE_FLAGS_*).
#define VELMO_COR20_FLAG_VALUES(X) \
    X(ILONLY, 0x00000001, "ILONLY") \
    X(32BITREQUIRED, 0x00000002, "32BITREQUIRED") \
    X(IL_LIBRARY, 0x00000004, "IL_LIBRARY") \
    X(STRONGNAMESIGNED, 0x00000008, "STRONGNAMESIGNED") \
    X(NATIVE_ENTRYPOINT, 0x00000010, "NATIVE_ENTRYPOINT") \
    X(TRACKDEBUGDATA, 0x00010000, "TRACKDEBUGDATA") \
    X(32BITPREFERRED, 0x00020000, "32BITPREFERRED")

// The load configuration's GuardFlags bits (IMAGE_GUARD_*); the top four
// bits are the stride of the function table's entries, left as a number.
#define VELMO_GUARD_FLAG_VALUES(X) \
    X(CF_INSTRUMENTED, 0x00000100, "CF_INSTRUMENTED") \
    X(CFW_INSTRUMENTED, 0x00000200, "CFW_INSTRUMENTED") \
    X(CF_FUNCTION_TABLE_PRESENT, 0x00000400, "CF_FUNCTION_TABLE_PRESENT") \
    X(SECURITY_COOKIE_UNUSED, 0x00000800, "SECURITY_COOKIE_UNUSED") \
    X(PROTECT_DELAYLOAD_IAT, 0x00001000, "PROTECT_DELAYLOAD_IAT") \
    X(DELAYLOAD_IAT_IN_ITS_OWN_SECTION, 0x00002000, "DELAYLOAD_IAT_IN_ITS_OWN_SECTION") \
    X(CF_EXPORT_SUPPRESSION_INFO_PRESENT, 0x00004000, "CF_EXPORT_SUPPRESSION_INFO_PRESENT") \
    X(CF_ENABLE_EXPORT_SUPPRESSION, 0x00008000, "CF_ENABLE_EXPORT_SUPPRESSION") \
    X(CF_LONGJUMP_TABLE_PRESENT, 0x00010000, "CF_LONGJUMP_TABLE_PRESENT") \
    X(RF_INSTRUMENTED, 0x00020000, "RF_INSTRUMENTED") \
    X(RF_ENABLE, 0x00040000, "RF_ENABLE") \
    X(RF_STRICT, 0x00080000, "RF_STRICT") \
    X(RETPOLINE_PRESENT, 0x00100000, "RETPOLINE_PRESENT") \
    X(EH_CONTINUATION_TABLE_PRESENT, 0x00400000, "EH_CONTINUATION_TABLE_PRESENT") \
    X(XFG_ENABLED, 0x00800000, "XFG_ENABLED") \
    X(CASTGUARD_PRESENT, 0x01000000, "CASTGUARD_PRESENT") \
    X(MEMCPY_PRESENT, 0x02000000, "MEMCPY_PRESENT")

namespace velmo {

// The section alignment field of a section's Characteristics: its values 1
// to 14 name alignments of 1 to 8192 bytes.
inline constexpr std::uint32_t PE_SCN_ALIGN_MASK = 0x00F00000;
inline constexpr unsigned PE_SCN_ALIGN_SHIFT = 20;

// A CODEVIEW record's CvSignature: "RSDS" (PDB 7.0) and "NB10" (PDB 2.0).
inline constexpr std::uint32_t PE_CODEVIEW_RSDS = 0x53445352;
inline constexpr std::uint32_t PE_CODEVIEW_NB10 = 0x3031424E;

// clang-format off
#define VELMO_PE_MACHINE(id, value, name) inline constexpr std::uint16_t PE_MACHINE_##id = value;
#define VELMO_PE_SUBSYSTEM(id, value, name) inline constexpr std::uint16_t PE_SUBSYSTEM_##id = value;
#define VELMO_PE_MAGIC(id, value, name) inline constexpr std::uint16_t PE_MAGIC_##id = value;
#define VELMO_PE_FILE(id, value, name) inline constexpr std::uint16_t PE_FILE_##id = value;
#define VELMO_PE_DLL(id, value, name) inline constexpr std::uint16_t PE_DLL_##id = value;
#define VELMO_PE_SCN(id, value, name) inline constexpr std::uint32_t PE_SCN_##id = value;
#define VELMO_PE_DIRECTORY(id, value, name) inline constexpr unsigned PE_DIRECTORY_##id = value;
#define VELMO_PE_GUARD(id, value, name) inline constexpr std::uint32_t PE_GUARD_##id = value;
#define VELMO_PE_DEBUG(id, value, name) inline constexpr std::uint32_t PE_DEBUG_TYPE_##id = value;
#define VELMO_PE_DLL_EX(id, value, name) inline constexpr std::uint32_t PE_DLL_EX_##id = value;
#define VELMO_PE_COR(id, value, name) inline constexpr std::uint32_t PE_COR_##id = value;
#define VELMO_PE_WIN_CERT(id, value, name) inline constexpr std::uint16_t PE_WIN_CERT_##id = value;
// clang-format on
VELMO_MACHINE_VALUES(VELMO_PE_MACHINE)
VELMO_SUBSYSTEM_VALUES(VELMO_PE_SUBSYSTEM)
VELMO_MAGIC_VALUES(VELMO_PE_MAGIC)
VELMO_FILE_CHARACTERISTICS_VALUES(VELMO_PE_FILE)
VELMO_DLL_CHARACTERISTICS_VALUES(VELMO_PE_DLL)
VELMO_SECTION_CHARACTERISTICS_VALUES(VELMO_PE_SCN)
VELMO_DATA_DIRECTORY_VALUES(VELMO_PE_DIRECTORY)
VELMO_GUARD_FLAG_VALUES(VELMO_PE_GUARD)
VELMO_DEBUG_TYPE_VALUES(VELMO_PE_DEBUG)
VELMO_EX_DLL_CHARACTERISTICS_VALUES(VELMO_PE_DLL_EX)
VELMO_COR20_FLAG_VALUES(VELMO_PE_COR)
VELMO_WIN_CERT_REVISION_VALUES(VELMO_PE_WIN_CERT)
VELMO_WIN_CERT_TYPE_VALUES(VELMO_PE_WIN_CERT)
#undef VELMO_PE_WIN_CERT
#undef VELMO_PE_COR
#undef VELMO_PE_DEBUG
#undef VELMO_PE_DLL_EX
#undef VELMO_PE_MACHINE
#undef VELMO_PE_SUBSYSTEM
#undef VELMO_PE_MAGIC
#undef VELMO_PE_FILE
#undef VELMO_PE_DLL
#undef VELMO_PE_SCN
#undef VELMO_PE_DIRECTORY
#undef VELMO_PE_GUARD

// The resource tree's type ids (RT_*), the names its first level gives.
// clang-format off
#define VELMO_RESOURCE_TYPE_VALUES(X) \
    X(CURSOR, 1, "RT_CURSOR") \
    X(BITMAP, 2, "RT_BITMAP") \
    X(ICON, 3, "RT_ICON") \
    X(MENU, 4, "RT_MENU") \
    X(DIALOG, 5, "RT_DIALOG") \
    X(STRING, 6, "RT_STRING") \
    X(FONTDIR, 7, "RT_FONTDIR") \
    X(FONT, 8, "RT_FONT") \
    X(ACCELERATOR, 9, "RT_ACCELERATOR") \
    X(RCDATA, 10, "RT_RCDATA") \
    X(MESSAGETABLE, 11, "RT_MESSAGETABLE") \
    X(GROUP_CURSOR, 12, "RT_GROUP_CURSOR") \
    X(GROUP_ICON, 14, "RT_GROUP_ICON") \
    X(VERSION, 16, "RT_VERSION") \
    X(DLGINCLUDE, 17, "RT_DLGINCLUDE") \
    X(PLUGPLAY, 19, "RT_PLUGPLAY") \
    X(VXD, 20, "RT_VXD") \
    X(ANICURSOR, 21, "RT_ANICURSOR") \
    X(ANIICON, 22, "RT_ANIICON") \
    X(HTML, 23, "RT_HTML") \
    X(MANIFEST, 24, "RT_MANIFEST")
#define VELMO_PE_RT(id, value, name) inline constexpr std::uint32_t PE_RT_##id = value;
// clang-format on
VELMO_RESOURCE_TYPE_VALUES(VELMO_PE_RT)
#undef VELMO_PE_RT

}  // namespace velmo
