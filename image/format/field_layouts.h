#pragma once

// Every header field that Velmo reads, written down once: its PE/COFF name,
// its offset from the start of its own header and its width in bytes, in
// both layouts of the optional header. The decoders, the test image builder
// and every output form are driven by these lists, so a field's place is
// stated nowhere else.
//
// Each list is an X-macro: VELMO_..._FIELDS(X) calls X once per field, in
// file order. Headers with one layout give X(name, offset, width); the
// optional header gives X(name, PE32 offset, PE32 width, PE32+ offset,
// PE32+ width), a width of 0 meaning "not in that layout".

#include <cstddef>
#include <cstdint>

// DOS header, at offset 0 of the file (only the two fields that lead to the
// NT headers).
#define VELMO_DOS_HEADER_FIELDS(X) \
    X(e_magic, 0x00, 2)            \
    X(e_lfanew, 0x3C, 4)

// NT headers, at e_lfanew: the signature; the file header follows at 4 and
// the optional header at 24.
#define VELMO_NT_HEADERS_FIELDS(X) X(Signature, 0, 4)

#define VELMO_FILE_HEADER_FIELDS(X) \
    X(Machine, 0, 2)                \
    X(NumberOfSections, 2, 2)       \
    X(TimeDateStamp, 4, 4)          \
    X(PointerToSymbolTable, 8, 4)   \
    X(NumberOfSymbols, 12, 4)       \
    X(SizeOfOptionalHeader, 16, 2)  \
    X(Characteristics, 18, 2)

#define VELMO_OPTIONAL_HEADER_FIELDS(X)          \
    X(Magic, 0, 2, 0, 2)                         \
    X(MajorLinkerVersion, 2, 1, 2, 1)            \
    X(MinorLinkerVersion, 3, 1, 3, 1)            \
    X(SizeOfCode, 4, 4, 4, 4)                    \
    X(SizeOfInitializedData, 8, 4, 8, 4)         \
    X(SizeOfUninitializedData, 12, 4, 12, 4)     \
    X(AddressOfEntryPoint, 16, 4, 16, 4)         \
    X(BaseOfCode, 20, 4, 20, 4)                  \
    X(BaseOfData, 24, 4, 0, 0)                   \
    X(ImageBase, 28, 4, 24, 8)                   \
    X(SectionAlignment, 32, 4, 32, 4)            \
    X(FileAlignment, 36, 4, 36, 4)               \
    X(MajorOperatingSystemVersion, 40, 2, 40, 2) \
    X(MinorOperatingSystemVersion, 42, 2, 42, 2) \
    X(MajorImageVersion, 44, 2, 44, 2)           \
    X(MinorImageVersion, 46, 2, 46, 2)           \
    X(MajorSubsystemVersion, 48, 2, 48, 2)       \
    X(MinorSubsystemVersion, 50, 2, 50, 2)       \
    X(Win32VersionValue, 52, 4, 52, 4)           \
    X(SizeOfImage, 56, 4, 56, 4)                 \
    X(SizeOfHeaders, 60, 4, 60, 4)               \
    X(CheckSum, 64, 4, 64, 4)                    \
    X(Subsystem, 68, 2, 68, 2)                   \
    X(DllCharacteristics, 70, 2, 70, 2)          \
    X(SizeOfStackReserve, 72, 4, 72, 8)          \
    X(SizeOfStackCommit, 76, 4, 80, 8)           \
    X(SizeOfHeapReserve, 80, 4, 88, 8)           \
    X(SizeOfHeapCommit, 84, 4, 96, 8)            \
    X(LoaderFlags, 88, 4, 104, 4)                \
    X(NumberOfRvaAndSizes, 92, 4, 108, 4)

// One entry of the data directory array that follows the optional header's
// fixed fields.
#define VELMO_DATA_DIRECTORY_FIELDS(X) \
    X(VirtualAddress, 0, 4)            \
    X(Size, 4, 4)

// One entry of the section table. Name is eight bytes, read as one
// little-endian number: its first byte is the lowest.
#define VELMO_SECTION_HEADER_FIELDS(X) \
    X(Name, 0, 8)                      \
    X(VirtualSize, 8, 4)               \
    X(VirtualAddress, 12, 4)           \
    X(SizeOfRawData, 16, 4)            \
    X(PointerToRawData, 20, 4)         \
    X(PointerToRelocations, 24, 4)     \
    X(PointerToLinenumbers, 28, 4)     \
    X(NumberOfRelocations, 32, 2)      \
    X(NumberOfLinenumbers, 34, 2)      \
    X(Characteristics, 36, 4)

// The load configuration (IMAGE_LOAD_CONFIG_DIRECTORY32 and 64), in both
// layouts; its Size says how many of these fields an image has. The
// CodeIntegrity structure's four parts are fields of their own. In PE32+
// ProcessAffinityMask comes before ProcessHeapFlags, so only the PE32 layout
// tiles in this order.
#define VELMO_LOAD_CONFIG_FIELDS(X) \
    X(Size, 0, 4, 0, 4)                                          \
    X(TimeDateStamp, 4, 4, 4, 4)                                 \
    X(MajorVersion, 8, 2, 8, 2)                                  \
    X(MinorVersion, 10, 2, 10, 2)                                \
    X(GlobalFlagsClear, 12, 4, 12, 4)                            \
    X(GlobalFlagsSet, 16, 4, 16, 4)                              \
    X(CriticalSectionDefaultTimeout, 20, 4, 20, 4)               \
    X(DeCommitFreeBlockThreshold, 24, 4, 24, 8)                  \
    X(DeCommitTotalFreeThreshold, 28, 4, 32, 8)                  \
    X(LockPrefixTable, 32, 4, 40, 8)                             \
    X(MaximumAllocationSize, 36, 4, 48, 8)                       \
    X(VirtualMemoryThreshold, 40, 4, 56, 8)                      \
    X(ProcessHeapFlags, 44, 4, 72, 4)                            \
    X(ProcessAffinityMask, 48, 4, 64, 8)                         \
    X(CSDVersion, 52, 2, 76, 2)                                  \
    X(DependentLoadFlags, 54, 2, 78, 2)                          \
    X(EditList, 56, 4, 80, 8)                                    \
    X(SecurityCookie, 60, 4, 88, 8)                              \
    X(SEHandlerTable, 64, 4, 96, 8)                              \
    X(SEHandlerCount, 68, 4, 104, 8)                             \
    X(GuardCFCheckFunctionPointer, 72, 4, 112, 8)                \
    X(GuardCFDispatchFunctionPointer, 76, 4, 120, 8)             \
    X(GuardCFFunctionTable, 80, 4, 128, 8)                       \
    X(GuardCFFunctionCount, 84, 4, 136, 8)                       \
    X(GuardFlags, 88, 4, 144, 4)                                 \
    X(CodeIntegrity_Flags, 92, 2, 148, 2)                        \
    X(CodeIntegrity_Catalog, 94, 2, 150, 2)                      \
    X(CodeIntegrity_CatalogOffset, 96, 4, 152, 4)                \
    X(CodeIntegrity_Reserved, 100, 4, 156, 4)                    \
    X(GuardAddressTakenIatEntryTable, 104, 4, 160, 8)            \
    X(GuardAddressTakenIatEntryCount, 108, 4, 168, 8)            \
    X(GuardLongJumpTargetTable, 112, 4, 176, 8)                  \
    X(GuardLongJumpTargetCount, 116, 4, 184, 8)                  \
    X(DynamicValueRelocTable, 120, 4, 192, 8)                    \
    X(CHPEMetadataPointer, 124, 4, 200, 8)                       \
    X(GuardRFFailureRoutine, 128, 4, 208, 8)                     \
    X(GuardRFFailureRoutineFunctionPointer, 132, 4, 216, 8)      \
    X(DynamicValueRelocTableOffset, 136, 4, 224, 4)              \
    X(DynamicValueRelocTableSection, 140, 2, 228, 2)             \
    X(Reserved2, 142, 2, 230, 2)                                 \
    X(GuardRFVerifyStackPointerFunctionPointer, 144, 4, 232, 8)  \
    X(HotPatchTableOffset, 148, 4, 240, 4)                       \
    X(Reserved3, 152, 4, 244, 4)                                 \
    X(EnclaveConfigurationPointer, 156, 4, 248, 8)               \
    X(VolatileMetadataPointer, 160, 4, 256, 8)                   \
    X(GuardEHContinuationTable, 164, 4, 264, 8)                  \
    X(GuardEHContinuationCount, 168, 4, 272, 8)                  \
    X(GuardXFGCheckFunctionPointer, 172, 4, 280, 8)              \
    X(GuardXFGDispatchFunctionPointer, 176, 4, 288, 8)           \
    X(GuardXFGTableDispatchFunctionPointer, 180, 4, 296, 8)      \
    X(CastGuardOsDeterminedFailureMode, 184, 4, 304, 8)          \
    X(GuardMemcpyFunctionPointer, 188, 4, 312, 8)               

// One entry of the debug directory (IMAGE_DEBUG_DIRECTORY).
#define VELMO_DEBUG_DIRECTORY_FIELDS(X) \
    X(Characteristics, 0, 4)            \
    X(TimeDateStamp, 4, 4)              \
    X(MajorVersion, 8, 2)               \
    X(MinorVersion, 10, 2)              \
    X(Type, 12, 4)                      \
    X(SizeOfData, 16, 4)                \
    X(AddressOfRawData, 20, 4)          \
    X(PointerToRawData, 24, 4)

// An entry of the certificate table that the SECURITY entry points to
// (WIN_CERTIFICATE): its length (these 8 bytes counted), revision and type,
// then its certificate, the entries 8-byte aligned.
#define VELMO_WIN_CERTIFICATE_FIELDS(X) \
    X(dwLength, 0, 4)                   \
    X(wRevision, 4, 2)                  \
    X(wCertificateType, 6, 2)

// A CODEVIEW entry's data in the PDB 7.0 form ("RSDS"): the PDB's GUID in
// its four parts (Data4 eight bytes in file order), its age, then its path,
// up to a NUL.
#define VELMO_CODEVIEW_RSDS_FIELDS(X) \
    X(CvSignature, 0, 4)              \
    X(Data1, 4, 4)                    \
    X(Data2, 8, 2)                    \
    X(Data3, 10, 2)                   \
    X(Data4, 12, 8)                   \
    X(Age, 20, 4)

// The same in the PDB 2.0 form ("NB10"): a 32-bit signature for the GUID.
#define VELMO_CODEVIEW_NB10_FIELDS(X) \
    X(CvSignature, 0, 4)              \
    X(Offset, 4, 4)                   \
    X(Signature, 8, 4)                \
    X(Age, 12, 4)

// A VC_FEATURE entry's data: how many objects were built by compilers
// before Visual C++ 11, with C/C++, with /GS, with /sdl and with /guardN.
#define VELMO_VC_FEATURE_FIELDS(X) \
    X(PreVC11, 0, 4)               \
    X(CCpp, 4, 4)                  \
    X(Gs, 8, 4)                    \
    X(Sdl, 12, 4)                  \
    X(GuardN, 16, 4)

// One entry of the import directory (IMAGE_IMPORT_DESCRIPTOR); a zeroed
// one ends it.
#define VELMO_IMPORT_DESCRIPTOR_FIELDS(X) \
    X(OriginalFirstThunk, 0, 4)           \
    X(TimeDateStamp, 4, 4)                \
    X(ForwarderChain, 8, 4)               \
    X(Name, 12, 4)                        \
    X(FirstThunk, 16, 4)

// One entry of the delay-load import directory.
#define VELMO_DELAY_IMPORT_DESCRIPTOR_FIELDS(X) \
    X(Attributes, 0, 4)                         \
    X(DllNameRVA, 4, 4)                         \
    X(ModuleHandleRVA, 8, 4)                    \
    X(ImportAddressTableRVA, 12, 4)             \
    X(ImportNameTableRVA, 16, 4)                \
    X(BoundImportAddressTableRVA, 20, 4)        \
    X(UnloadInformationTableRVA, 24, 4)         \
    X(TimeDateStamp, 28, 4)

// One entry of the bound import directory (IMAGE_BOUND_IMPORT_DESCRIPTOR),
// followed by its forwarder references (IMAGE_BOUND_FORWARDER_REF, the same
// fields, Reserved in place of the count); the names' offsets are from the
// directory's start. A zeroed entry ends it.
#define VELMO_BOUND_IMPORT_DESCRIPTOR_FIELDS(X) \
    X(TimeDateStamp, 0, 4)                      \
    X(OffsetModuleName, 4, 2)                   \
    X(NumberOfModuleForwarderRefs, 6, 2)

// The export directory (IMAGE_EXPORT_DIRECTORY).
#define VELMO_EXPORT_DIRECTORY_FIELDS(X) \
    X(Characteristics, 0, 4)             \
    X(TimeDateStamp, 4, 4)               \
    X(MajorVersion, 8, 2)                \
    X(MinorVersion, 10, 2)               \
    X(Name, 12, 4)                       \
    X(Base, 16, 4)                       \
    X(NumberOfFunctions, 20, 4)          \
    X(NumberOfNames, 24, 4)              \
    X(AddressOfFunctions, 28, 4)         \
    X(AddressOfNames, 32, 4)             \
    X(AddressOfNameOrdinals, 36, 4)

// The TLS directory (IMAGE_TLS_DIRECTORY32 and 64): its addresses are
// virtual addresses, ImageBase added.
#define VELMO_TLS_DIRECTORY_FIELDS(X)               \
    X(StartAddressOfRawData, 0, 4, 0, 8)            \
    X(EndAddressOfRawData, 4, 4, 8, 8)              \
    X(AddressOfIndex, 8, 4, 16, 8)                  \
    X(AddressOfCallBacks, 12, 4, 24, 8)             \
    X(SizeOfZeroFill, 16, 4, 32, 4)                 \
    X(Characteristics, 20, 4, 36, 4)

// The .NET header (IMAGE_COR20_HEADER) that the COM_DESCRIPTOR entry points to.
#define VELMO_COR20_FIELDS(X)                     \
    X(cb, 0, 4)                                   \
    X(MajorRuntimeVersion, 4, 2)                  \
    X(MinorRuntimeVersion, 6, 2)                  \
    X(MetaData_VirtualAddress, 8, 4)              \
    X(MetaData_Size, 12, 4)                       \
    X(Flags, 16, 4)                               \
    X(EntryPointToken, 20, 4)                     \
    X(Resources_VirtualAddress, 24, 4)            \
    X(Resources_Size, 28, 4)                      \
    X(StrongNameSignature_VirtualAddress, 32, 4)  \
    X(StrongNameSignature_Size, 36, 4)            \
    X(CodeManagerTable_VirtualAddress, 40, 4)     \
    X(CodeManagerTable_Size, 44, 4)               \
    X(VTableFixups_VirtualAddress, 48, 4)         \
    X(VTableFixups_Size, 52, 4)                   \
    X(ExportAddressTableJumps_VirtualAddress, 56, 4) \
    X(ExportAddressTableJumps_Size, 60, 4)        \
    X(ManagedNativeHeader_VirtualAddress, 64, 4)  \
    X(ManagedNativeHeader_Size, 68, 4)

// The metadata root's start ("BSJB"), before its version string of Length bytes.
#define VELMO_METADATA_ROOT_FIELDS(X) \
    X(Signature, 0, 4)                \
    X(MajorVersion, 4, 2)             \
    X(MinorVersion, 6, 2)             \
    X(Reserved, 8, 4)                 \
    X(Length, 12, 4)

namespace velmo {

// The two layouts of the optional header; every other header has one, and
// its fields give the same place for both.
enum Layout : unsigned char {
    LAYOUT_PE32 = 0,
    LAYOUT_PE32_PLUS = 1,
};

// One row of a field list, for code that walks the fields of a header.
struct FieldInfo {
    const char* name;          // the PE/COFF name
    std::uint16_t offset[2];   // from the start of its header, by Layout
    std::uint8_t width[2];     // in bytes; 0: not in that layout
};

#define VELMO_FIELD_ROW(name, offset, width) FieldInfo{#name, {offset, offset}, {width, width}},
#define VELMO_FIELD_ROW_2(name, offset32, width32, offset64, width64) \
    FieldInfo{#name, {offset32, offset64}, {width32, width64}},

// Indexes into the tables below: DOS_e_lfanew, FH_Machine, OH_ImageBase, ...
#define VELMO_DOS_INDEX(name, ...) DOS_##name,
#define VELMO_NT_INDEX(name, ...) NT_##name,
#define VELMO_FH_INDEX(name, ...) FH_##name,
#define VELMO_OH_INDEX(name, ...) OH_##name,
#define VELMO_DD_INDEX(name, ...) DD_##name,
#define VELMO_SH_INDEX(name, ...) SH_##name,
#define VELMO_LC_INDEX(name, ...) LC_##name,
#define VELMO_DBG_INDEX(name, ...) DBG_##name,
#define VELMO_RSDS_INDEX(name, ...) RSDS_##name,
#define VELMO_NB10_INDEX(name, ...) NB10_##name,
#define VELMO_VCF_INDEX(name, ...) VCF_##name,
#define VELMO_IMP_INDEX(name, ...) IMP_##name,
#define VELMO_DLY_INDEX(name, ...) DLY_##name,
#define VELMO_BND_INDEX(name, ...) BND_##name,
#define VELMO_EXP_INDEX(name, ...) EXP_##name,
#define VELMO_TLS_INDEX(name, ...) TLS_##name,
#define VELMO_COR_INDEX(name, ...) COR_##name,
#define VELMO_MDR_INDEX(name, ...) MDR_##name,
#define VELMO_WC_INDEX(name, ...) WC_##name,
enum DosHeaderField : unsigned { VELMO_DOS_HEADER_FIELDS(VELMO_DOS_INDEX) DOS_HEADER_FIELD_COUNT };
enum NtHeadersField : unsigned { VELMO_NT_HEADERS_FIELDS(VELMO_NT_INDEX) NT_HEADERS_FIELD_COUNT };
enum FileHeaderField : unsigned { VELMO_FILE_HEADER_FIELDS(VELMO_FH_INDEX) FILE_HEADER_FIELD_COUNT };
enum OptionalHeaderField : unsigned { VELMO_OPTIONAL_HEADER_FIELDS(VELMO_OH_INDEX) OPTIONAL_HEADER_FIELD_COUNT };
enum DataDirectoryField : unsigned { VELMO_DATA_DIRECTORY_FIELDS(VELMO_DD_INDEX) DATA_DIRECTORY_FIELD_COUNT };
enum SectionHeaderField : unsigned { VELMO_SECTION_HEADER_FIELDS(VELMO_SH_INDEX) SECTION_HEADER_FIELD_COUNT };
enum LoadConfigField : unsigned { VELMO_LOAD_CONFIG_FIELDS(VELMO_LC_INDEX) LOAD_CONFIG_FIELD_COUNT };
enum DebugDirectoryField : unsigned { VELMO_DEBUG_DIRECTORY_FIELDS(VELMO_DBG_INDEX) DEBUG_DIRECTORY_FIELD_COUNT };
enum CodeViewRsdsField : unsigned { VELMO_CODEVIEW_RSDS_FIELDS(VELMO_RSDS_INDEX) CODEVIEW_RSDS_FIELD_COUNT };
enum CodeViewNb10Field : unsigned { VELMO_CODEVIEW_NB10_FIELDS(VELMO_NB10_INDEX) CODEVIEW_NB10_FIELD_COUNT };
enum VcFeatureField : unsigned { VELMO_VC_FEATURE_FIELDS(VELMO_VCF_INDEX) VC_FEATURE_FIELD_COUNT };
enum ImportDescriptorField : unsigned { VELMO_IMPORT_DESCRIPTOR_FIELDS(VELMO_IMP_INDEX) IMPORT_DESCRIPTOR_FIELD_COUNT };
enum ExportDirectoryField : unsigned { VELMO_EXPORT_DIRECTORY_FIELDS(VELMO_EXP_INDEX) EXPORT_DIRECTORY_FIELD_COUNT };
enum TlsDirectoryField : unsigned { VELMO_TLS_DIRECTORY_FIELDS(VELMO_TLS_INDEX) TLS_DIRECTORY_FIELD_COUNT };
enum Cor20Field : unsigned { VELMO_COR20_FIELDS(VELMO_COR_INDEX) COR20_FIELD_COUNT };
enum MetadataRootField : unsigned { VELMO_METADATA_ROOT_FIELDS(VELMO_MDR_INDEX) METADATA_ROOT_FIELD_COUNT };
enum WinCertificateField : unsigned { VELMO_WIN_CERTIFICATE_FIELDS(VELMO_WC_INDEX) WIN_CERTIFICATE_FIELD_COUNT };
enum DelayImportDescriptorField : unsigned {
    VELMO_DELAY_IMPORT_DESCRIPTOR_FIELDS(VELMO_DLY_INDEX) DELAY_IMPORT_DESCRIPTOR_FIELD_COUNT
};
enum BoundImportDescriptorField : unsigned {
    VELMO_BOUND_IMPORT_DESCRIPTOR_FIELDS(VELMO_BND_INDEX) BOUND_IMPORT_DESCRIPTOR_FIELD_COUNT
};

inline constexpr FieldInfo DOS_HEADER_FIELDS[] = {VELMO_DOS_HEADER_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo NT_HEADERS_FIELDS[] = {VELMO_NT_HEADERS_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo FILE_HEADER_FIELDS[] = {VELMO_FILE_HEADER_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo OPTIONAL_HEADER_FIELDS[] = {VELMO_OPTIONAL_HEADER_FIELDS(VELMO_FIELD_ROW_2)};
inline constexpr FieldInfo DATA_DIRECTORY_FIELDS[] = {VELMO_DATA_DIRECTORY_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo SECTION_HEADER_FIELDS[] = {VELMO_SECTION_HEADER_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo LOAD_CONFIG_FIELDS[] = {VELMO_LOAD_CONFIG_FIELDS(VELMO_FIELD_ROW_2)};
inline constexpr FieldInfo DEBUG_DIRECTORY_FIELDS[] = {VELMO_DEBUG_DIRECTORY_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo CODEVIEW_RSDS_FIELDS[] = {VELMO_CODEVIEW_RSDS_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo CODEVIEW_NB10_FIELDS[] = {VELMO_CODEVIEW_NB10_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo VC_FEATURE_FIELDS[] = {VELMO_VC_FEATURE_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo IMPORT_DESCRIPTOR_FIELDS[] = {VELMO_IMPORT_DESCRIPTOR_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo DELAY_IMPORT_DESCRIPTOR_FIELDS[] = {VELMO_DELAY_IMPORT_DESCRIPTOR_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo BOUND_IMPORT_DESCRIPTOR_FIELDS[] = {VELMO_BOUND_IMPORT_DESCRIPTOR_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo EXPORT_DIRECTORY_FIELDS[] = {VELMO_EXPORT_DIRECTORY_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo WIN_CERTIFICATE_FIELDS[] = {VELMO_WIN_CERTIFICATE_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo TLS_DIRECTORY_FIELDS[] = {VELMO_TLS_DIRECTORY_FIELDS(VELMO_FIELD_ROW_2)};
inline constexpr FieldInfo COR20_FIELDS[] = {VELMO_COR20_FIELDS(VELMO_FIELD_ROW)};
inline constexpr FieldInfo METADATA_ROOT_FIELDS[] = {VELMO_METADATA_ROOT_FIELDS(VELMO_FIELD_ROW)};

// Where the headers sit and how large their fixed parts are.
inline constexpr std::uint64_t DOS_HEADER_SIZE = 64;
inline constexpr std::uint64_t NT_FILE_HEADER = 4;       // from the signature
inline constexpr std::uint64_t NT_OPTIONAL_HEADER = 24;  // from the signature
inline constexpr std::uint64_t FILE_HEADER_SIZE = 20;
inline constexpr std::uint64_t OPTIONAL_HEADER_SIZE[2] = {96, 112};  // the fixed fields, by Layout
inline constexpr std::uint64_t DATA_DIRECTORY_SIZE = 8;
// The data directory has 16 entries: those past NumberOfRvaAndSizes are not
// read, nor any beyond the sixteenth.
inline constexpr std::uint32_t MAX_DATA_DIRECTORIES = 16;
inline constexpr std::uint64_t SECTION_HEADER_SIZE = 40;
inline constexpr std::uint64_t DEBUG_DIRECTORY_SIZE = 28;
inline constexpr std::uint64_t CODEVIEW_RSDS_SIZE = 24;  // before the path
inline constexpr std::uint64_t CODEVIEW_NB10_SIZE = 16;  // before the path
inline constexpr std::uint64_t VC_FEATURE_SIZE = 20;
inline constexpr std::uint64_t IMPORT_DESCRIPTOR_SIZE = 20;
inline constexpr std::uint64_t DELAY_IMPORT_DESCRIPTOR_SIZE = 32;
inline constexpr std::uint64_t BOUND_IMPORT_DESCRIPTOR_SIZE = 8;
inline constexpr std::uint64_t EXPORT_DIRECTORY_SIZE = 40;
inline constexpr std::uint64_t TLS_DIRECTORY_SIZE[2] = {24, 40};  // by Layout
inline constexpr std::uint64_t COR20_SIZE = 72;
inline constexpr std::uint64_t LOAD_CONFIG_SIZE[2] = {192, 320};  // every field, by Layout
inline constexpr std::uint64_t METADATA_ROOT_SIZE = 16;  // before the version string
inline constexpr std::uint64_t WIN_CERTIFICATE_SIZE = 8;  // before the certificate

// A list whose fields in a layout, taken in order, tile [0, size) without
// gap or overlap. A field put at a wrong offset breaks the tiling and the
// build; a field whose name is at the place of another is caught by the
// tests' hand-typed headers.
template <std::size_t N>
constexpr bool fields_tile(const FieldInfo (&fields)[N], Layout layout, std::uint64_t size) {
    std::uint64_t next = 0;
    for (const FieldInfo& f : fields) {
        if (f.width[layout] == 0) {
            continue;
        }
        if (f.offset[layout] != next) {
            return false;
        }
        next += f.width[layout];
    }
    return next == size;
}

static_assert(fields_tile(FILE_HEADER_FIELDS, LAYOUT_PE32, FILE_HEADER_SIZE));
static_assert(fields_tile(OPTIONAL_HEADER_FIELDS, LAYOUT_PE32, OPTIONAL_HEADER_SIZE[LAYOUT_PE32]));
static_assert(fields_tile(OPTIONAL_HEADER_FIELDS, LAYOUT_PE32_PLUS, OPTIONAL_HEADER_SIZE[LAYOUT_PE32_PLUS]));
static_assert(fields_tile(DATA_DIRECTORY_FIELDS, LAYOUT_PE32, DATA_DIRECTORY_SIZE));
static_assert(fields_tile(SECTION_HEADER_FIELDS, LAYOUT_PE32, SECTION_HEADER_SIZE));
static_assert(fields_tile(WIN_CERTIFICATE_FIELDS, LAYOUT_PE32, WIN_CERTIFICATE_SIZE));
static_assert(fields_tile(DEBUG_DIRECTORY_FIELDS, LAYOUT_PE32, DEBUG_DIRECTORY_SIZE));
static_assert(fields_tile(CODEVIEW_RSDS_FIELDS, LAYOUT_PE32, CODEVIEW_RSDS_SIZE));
static_assert(fields_tile(CODEVIEW_NB10_FIELDS, LAYOUT_PE32, CODEVIEW_NB10_SIZE));
static_assert(fields_tile(VC_FEATURE_FIELDS, LAYOUT_PE32, VC_FEATURE_SIZE));
static_assert(fields_tile(IMPORT_DESCRIPTOR_FIELDS, LAYOUT_PE32, IMPORT_DESCRIPTOR_SIZE));
static_assert(fields_tile(DELAY_IMPORT_DESCRIPTOR_FIELDS, LAYOUT_PE32, DELAY_IMPORT_DESCRIPTOR_SIZE));
static_assert(fields_tile(BOUND_IMPORT_DESCRIPTOR_FIELDS, LAYOUT_PE32, BOUND_IMPORT_DESCRIPTOR_SIZE));
static_assert(fields_tile(EXPORT_DIRECTORY_FIELDS, LAYOUT_PE32, EXPORT_DIRECTORY_SIZE));
static_assert(fields_tile(TLS_DIRECTORY_FIELDS, LAYOUT_PE32, TLS_DIRECTORY_SIZE[LAYOUT_PE32]));
static_assert(fields_tile(TLS_DIRECTORY_FIELDS, LAYOUT_PE32_PLUS, TLS_DIRECTORY_SIZE[LAYOUT_PE32_PLUS]));
static_assert(fields_tile(COR20_FIELDS, LAYOUT_PE32, COR20_SIZE));
static_assert(fields_tile(LOAD_CONFIG_FIELDS, LAYOUT_PE32, LOAD_CONFIG_SIZE[LAYOUT_PE32]));
static_assert(fields_tile(METADATA_ROOT_FIELDS, LAYOUT_PE32, METADATA_ROOT_SIZE));
static_assert(NT_FILE_HEADER + FILE_HEADER_SIZE == NT_OPTIONAL_HEADER);

// The unsigned type of a field of `width` bytes in a decoded record; a field
// that a layout does not have is a member of an empty type there.
struct NotInThisLayout {};
template <unsigned Width> struct FieldType;
template <> struct FieldType<0> { using type = NotInThisLayout; };
template <> struct FieldType<1> { using type = std::uint8_t; };
template <> struct FieldType<2> { using type = std::uint16_t; };
template <> struct FieldType<4> { using type = std::uint32_t; };
template <> struct FieldType<8> { using type = std::uint64_t; };
template <unsigned Width> using field_type = typename FieldType<Width>::type;

}  // namespace velmo
