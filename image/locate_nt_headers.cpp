#include "image/image.h"
#include "image/pe_format.h"

namespace {

// The NT headers inside the buffer, or a null view when the buffer does not
// hold a DOS header leading to a PE signature and a whole file header.
NtHeadersView find_nt_headers(ByteView buffer) {
    const NtHeadersView none{nullptr, 0};
    std::uint64_t e_magic = 0;
    std::uint64_t e_lfanew = 0;
    if (buffer.size < DOS_HEADER_SIZE || !read_le(buffer, DOS_E_MAGIC, 2, &e_magic) ||
        e_magic != IMAGE_DOS_SIGNATURE || !read_le(buffer, DOS_E_LFANEW, 4, &e_lfanew)) {
        return none;
    }
    std::uint64_t signature = 0;
    std::uint64_t last_file_header_byte = 0;
    if (!read_le(buffer, e_lfanew + NT_SIGNATURE, 4, &signature) || signature != IMAGE_NT_SIGNATURE ||
        !read_le(buffer, e_lfanew + NT_FILE_HEADER + FILE_HEADER_SIZE - 1, 1, &last_file_header_byte)) {
        return none;
    }
    // e_lfanew is below buffer.size here, so the pointer stays inside the buffer.
    const std::size_t at = static_cast<std::size_t>(e_lfanew);
    return NtHeadersView{buffer.data + at, buffer.size - at};
}

}  // namespace

int locate_nt_headers(const ImageBuffer* image, NtHeadersView* nt32, NtHeadersView* nt64) {
    if (image == nullptr || image->bytes == nullptr || nt32 == nullptr || nt64 == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    const NtHeadersView nt = find_nt_headers(ByteView{image->bytes, image->size});
    if (nt.data == nullptr) {
        return ERR_NOT_AN_IMAGE;
    }
    std::uint64_t machine = 0;
    read_le(nt, NT_FILE_HEADER + FH_MACHINE, 2, &machine);
    const NtHeadersView none{nullptr, 0};
    if (machine == IMAGE_FILE_MACHINE_I386) {
        *nt32 = nt;
        *nt64 = none;
        return STATUS_OK;
    }
    if (machine == IMAGE_FILE_MACHINE_AMD64) {
        *nt32 = none;
        *nt64 = nt;
        return STATUS_OK;
    }
    return ERR_UNSUPPORTED_MACHINE;
}
