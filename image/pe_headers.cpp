/*
 * Decodes the file header and the fixed fields of the two optional header layouts from an NT
 * headers view into plain structs. Each decoder narrows the view to its header with sub_view, then
 * reads field by field through helpers of fixed width. Nothing reports a header that is cut short,
 * and values are passed on as stored, so judging them is left to the caller.
 */
#include "image/pe_headers.h"

#include "image/pe_format.h"

namespace {

// Views that start at the file header and at the optional header. The file
// header is always inside the buffer (locate_nt_headers checked it); the
// optional header may start at or past the end, which gives an empty view.
ByteView sub_view(ByteView nt, std::uint64_t offset) {
    // Testing the offset first keeps the subtraction below from wrapping. A view of just 24 bytes,
    // the least find_nt_headers gives, has a file header but yields an empty optional header.
    if (nt.data == nullptr || offset >= nt.size) {
        return ByteView{nullptr, 0};
    }
    return ByteView{nt.data + offset, nt.size - static_cast<std::size_t>(offset)};
}

// In this and the next three, the byte count must match the return type, or the cast would drop
// the high bytes.
std::uint8_t u8(ByteView v, std::uint64_t offset) {
    return static_cast<std::uint8_t>(read_le_zero_filled(v, offset, 1));
}
std::uint16_t u16(ByteView v, std::uint64_t offset) {
    return static_cast<std::uint16_t>(read_le_zero_filled(v, offset, 2));
}
std::uint32_t u32(ByteView v, std::uint64_t offset) {
    return static_cast<std::uint32_t>(read_le_zero_filled(v, offset, 4));
}
std::uint64_t u64(ByteView v, std::uint64_t offset) {
    return read_le_zero_filled(v, offset, 8);
}

// The fields that sit at the same offsets in both optional header layouts.
template <typename OptionalHeader>
void decode_common_fields(ByteView oh, OptionalHeader* out) {
    // Offsets 24 to 31 are left out, because there the layouts part: PE32 has BaseOfData and a
    // 4-byte ImageBase, PE32+ one 8-byte ImageBase. Magic is only stored, not compared with the
    // layout being decoded; the caller has to pick the right decoder.
    out->Magic = u16(oh, OH_MAGIC);
    out->MajorLinkerVersion = u8(oh, OH_MAJOR_LINKER_VERSION);
    out->MinorLinkerVersion = u8(oh, OH_MINOR_LINKER_VERSION);
    out->SizeOfCode = u32(oh, OH_SIZE_OF_CODE);
    out->SizeOfInitializedData = u32(oh, OH_SIZE_OF_INITIALIZED_DATA);
    out->SizeOfUninitializedData = u32(oh, OH_SIZE_OF_UNINITIALIZED_DATA);
    out->AddressOfEntryPoint = u32(oh, OH_ADDRESS_OF_ENTRY_POINT);
    out->BaseOfCode = u32(oh, OH_BASE_OF_CODE);
    out->SectionAlignment = u32(oh, OH_SECTION_ALIGNMENT);
    out->FileAlignment = u32(oh, OH_FILE_ALIGNMENT);
    out->MajorOperatingSystemVersion = u16(oh, OH_MAJOR_OPERATING_SYSTEM_VERSION);
    out->MinorOperatingSystemVersion = u16(oh, OH_MINOR_OPERATING_SYSTEM_VERSION);
    out->MajorImageVersion = u16(oh, OH_MAJOR_IMAGE_VERSION);
    out->MinorImageVersion = u16(oh, OH_MINOR_IMAGE_VERSION);
    out->MajorSubsystemVersion = u16(oh, OH_MAJOR_SUBSYSTEM_VERSION);
    out->MinorSubsystemVersion = u16(oh, OH_MINOR_SUBSYSTEM_VERSION);
    out->Win32VersionValue = u32(oh, OH_WIN32_VERSION_VALUE);
    out->SizeOfImage = u32(oh, OH_SIZE_OF_IMAGE);
    out->SizeOfHeaders = u32(oh, OH_SIZE_OF_HEADERS);
    out->CheckSum = u32(oh, OH_CHECK_SUM);
    out->Subsystem = u16(oh, OH_SUBSYSTEM);
    out->DllCharacteristics = u16(oh, OH_DLL_CHARACTERISTICS);
}

}  // namespace

// locate_nt_headers depends on the Machine decoded here to choose between the 32-bit and 64-bit
// views.
void decode_file_header(NtHeadersView nt, IMAGE_FILE_HEADER* out) {
    const ByteView fh = sub_view(nt, NT_FILE_HEADER);
    IMAGE_FILE_HEADER h{};
    h.Machine = u16(fh, FH_MACHINE);
    h.NumberOfSections = u16(fh, FH_NUMBER_OF_SECTIONS);
    h.TimeDateStamp = u32(fh, FH_TIME_DATE_STAMP);
    h.PointerToSymbolTable = u32(fh, FH_POINTER_TO_SYMBOL_TABLE);
    h.NumberOfSymbols = u32(fh, FH_NUMBER_OF_SYMBOLS);
    h.SizeOfOptionalHeader = u16(fh, FH_SIZE_OF_OPTIONAL_HEADER);
    h.Characteristics = u16(fh, FH_CHARACTERISTICS);
    *out = h;
}

void decode_optional_header32(NtHeadersView nt, IMAGE_OPTIONAL_HEADER32* out) {
    // The optional header starts 24 bytes into the view, after the 4-byte signature and the
    // 20-byte file header.
    const ByteView oh = sub_view(nt, NT_OPTIONAL_HEADER);
    IMAGE_OPTIONAL_HEADER32 h{};
    decode_common_fields(oh, &h);
    h.BaseOfData = u32(oh, OH32_BASE_OF_DATA);
    h.ImageBase = u32(oh, OH32_IMAGE_BASE);
    h.SizeOfStackReserve = u32(oh, OH32_SIZE_OF_STACK_RESERVE);
    h.SizeOfStackCommit = u32(oh, OH32_SIZE_OF_STACK_COMMIT);
    h.SizeOfHeapReserve = u32(oh, OH32_SIZE_OF_HEAP_RESERVE);
    h.SizeOfHeapCommit = u32(oh, OH32_SIZE_OF_HEAP_COMMIT);
    h.LoaderFlags = u32(oh, OH32_LOADER_FLAGS);
    // The last fixed field, ending at 92 + 4 = 96, where the data directories begin. Those are not
    // read here, and the count is not limited to what the file holds.
    h.NumberOfRvaAndSizes = u32(oh, OH32_NUMBER_OF_RVA_AND_SIZES);
    *out = h;
}

void decode_optional_header64(NtHeadersView nt, IMAGE_OPTIONAL_HEADER64* out) {
    const ByteView oh = sub_view(nt, NT_OPTIONAL_HEADER);
    IMAGE_OPTIONAL_HEADER64 h{};
    decode_common_fields(oh, &h);
    // ImageBase and the four stack and heap sizes are 8 bytes wide in this layout, which moves
    // what follows them.
    h.ImageBase = u64(oh, OH64_IMAGE_BASE);
    h.SizeOfStackReserve = u64(oh, OH64_SIZE_OF_STACK_RESERVE);
    h.SizeOfStackCommit = u64(oh, OH64_SIZE_OF_STACK_COMMIT);
    h.SizeOfHeapReserve = u64(oh, OH64_SIZE_OF_HEAP_RESERVE);
    h.SizeOfHeapCommit = u64(oh, OH64_SIZE_OF_HEAP_COMMIT);
    // These two stay 4 bytes wide in PE32+ too; a u64 read at 104 would take in
    // NumberOfRvaAndSizes at 108 as its upper half.
    h.LoaderFlags = u32(oh, OH64_LOADER_FLAGS);
    h.NumberOfRvaAndSizes = u32(oh, OH64_NUMBER_OF_RVA_AND_SIZES);
    *out = h;
}
