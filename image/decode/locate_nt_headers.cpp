/*
 * Finds the NT headers of an image held in memory and returns them as a view into it, so the view
 * is good only while the image's bytes are. Outputs are written only on success.
 */
#include "decode.h"
#include "../read/image.h"
#include "../format/windows_names.h"

namespace velmo {

int find_nt_headers(ByteView image, NtHeadersView* nt) {
    if (image.data == nullptr || nt == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    const FileBytes bytes = memory_bytes(image);
    // The checks must pass before nt_offset is used to form a view.
    const int status = check_nt_headers(bytes, nullptr);
    if (status != STATUS_OK) {
        return status;
    }
    *nt = view_from(image, bytes.nt_offset);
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
    Layout layout = LAYOUT_PE32;
    // Machine alone decides the layout here.
    if (!layout_of_machine(file_header.Machine, &layout)) {
        return ERR_UNSUPPORTED_MACHINE;
    }
    // The output for the other layout gets a null view, so the caller learns the layout from which
    // one has data.
    const NtHeadersView none{nullptr, 0};
    *nt32 = layout == LAYOUT_PE32 ? nt : none;
    *nt64 = layout == LAYOUT_PE32_PLUS ? nt : none;
    return STATUS_OK;
}

}  // namespace velmo
