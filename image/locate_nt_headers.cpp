/*
 * Finds the NT headers in the bytes of an image and hands them out as a 32-bit or a 64-bit view,
 * chosen by the file header's Machine. locate_nt_headers builds on find_nt_headers, which has made
 * sure of a whole file header before decode_file_header reads it. The output views are written
 * only on success.
 */
#include "image/image.h"
#include "image/pe_format.h"

namespace velmo {

int find_nt_headers(ByteView image, NtHeadersView* nt) {
    if (image.data == nullptr || nt == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    std::uint64_t e_magic = 0;
    std::uint64_t e_lfanew = 0;
    if (image.size < DOS_HEADER_SIZE || !read_whole_field(image, DOS_HEADER_FIELDS[DOS_e_magic], LAYOUT_PE32, &e_magic) ||
        e_magic != IMAGE_DOS_SIGNATURE ||
        !read_whole_field(image, DOS_HEADER_FIELDS[DOS_e_lfanew], LAYOUT_PE32, &e_lfanew)) {
        return ERR_NOT_AN_IMAGE;
    }
    std::uint64_t signature = 0;
    std::uint64_t last_file_header_byte = 0;
    const ByteView at_signature = view_from(image, e_lfanew);
    // Probing the file header's last byte covers the ones before it: with e_lfanew 0x80 that byte
    // is at 0x80 + 4 + 20 - 1 = 0x97. The optional header is not checked here and may be cut
    // short.
    if (!read_whole_field(at_signature, NT_HEADERS_FIELDS[NT_Signature], LAYOUT_PE32, &signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !read_le(image, e_lfanew + NT_FILE_HEADER + FILE_HEADER_SIZE - 1, 1, &last_file_header_byte)) {
        return ERR_NOT_AN_IMAGE;
    }
    // e_lfanew is below image.size here, so the pointer stays inside the bytes.
    const std::size_t at = static_cast<std::size_t>(e_lfanew);
    *nt = NtHeadersView{image.data + at, image.size - at};
    return STATUS_OK;
}

int locate_nt_headers(ByteView image, NtHeadersView* nt32, NtHeadersView* nt64) {
    if (image.data == nullptr || nt32 == nullptr || nt64 == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    NtHeadersView nt{nullptr, 0};
    const int status = find_nt_headers(image, &nt);
    if (status != STATUS_OK) {
        return status;
    }
    IMAGE_FILE_HEADER file_header{};
    decode_file_header(nt, &file_header);
    const NtHeadersView none{nullptr, 0};
    // Machine alone decides; the optional header's Magic is not consulted. The view that does not
    // apply is emptied, so a caller can tell the two apart.
    if (file_header.Machine == IMAGE_FILE_MACHINE_I386) {
        *nt32 = nt;
        *nt64 = none;
        return STATUS_OK;
    }
    if (file_header.Machine == IMAGE_FILE_MACHINE_AMD64) {
        *nt32 = none;
        *nt64 = nt;
        return STATUS_OK;
    }
    return ERR_UNSUPPORTED_MACHINE;
}

}  // namespace velmo
