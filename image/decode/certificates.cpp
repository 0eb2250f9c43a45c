/*
 * Locates the attribute certificate table from the security directory and splits its bytes into
 * WIN_CERTIFICATE entries. The caller reads the table between the two steps and passes its file
 * offset on, so that entries and messages can give positions in the file.
 */
#include "certificates.h"

#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

// False with an empty `why` means there is no table; false with a text means there is one that
// cannot be used. This directory's VirtualAddress is a file offset, not an RVA, so it is compared
// with the file's size and not mapped.
bool locate_certificate_table(const DecodedHeaders& r, std::uint64_t* offset, std::uint64_t* size, std::string* why) {
    why->clear();
    const IMAGE_DATA_DIRECTORY d = directory_entry(r, PE_DIRECTORY_SECURITY);
    if (d.VirtualAddress == 0 || d.Size == 0) return false;
    // The first test keeps the subtraction from wrapping.
    if (d.VirtualAddress > r.file_size || d.Size > r.file_size - d.VirtualAddress) {
        *why = "the certificate table (" + std::to_string(d.Size) + " bytes at " + hex_text(d.VirtualAddress) +
               ") reaches past the end of the file (" + std::to_string(r.file_size) + " bytes)";
        return false;
    }
    if (d.Size > MAX_CERTIFICATE_TABLE) {
        *why = "the certificate table is " + std::to_string(d.Size) + " bytes, more than the " +
               std::to_string(MAX_CERTIFICATE_TABLE >> 20) + " MiB that are read of one";
        return false;
    }
    *offset = d.VirtualAddress;
    *size = d.Size;
    return true;
}

bool holds_signed_data(const WinCertificate& e) {
    return e.fields[WC_wCertificateType] == PE_WIN_CERT_PKCS_SIGNED_DATA;
}

void decode_certificate_table(ByteView table, std::uint64_t offset, CertificateTable* out) {
    out->entries.clear();
    out->reason.clear();
    std::uint64_t at = 0;
    // Fewer than 8 bytes left over are the alignment's padding.
    while (at + WIN_CERTIFICATE_SIZE <= table.size) {
        if (out->entries.size() == MAX_CERTIFICATES) {
            out->reason = "more than " + std::to_string(MAX_CERTIFICATES) + " WIN_CERTIFICATE entries: the rest are not read";
            return;
        }
        WinCertificate e{};
        e.offset = offset + at;
        const ByteView header = view_from(table, at);
        for (unsigned f = 0; f < WIN_CERTIFICATE_FIELD_COUNT; ++f) {
            e.fields[f] = read_field(header, WIN_CERTIFICATE_FIELDS[f], LAYOUT_PE32);
        }
        const std::uint64_t length = e.fields[WC_dwLength];
        // Without this check a length of zero would leave `at` where it is and the loop would go
        // on reading the same entry.
        if (length < WIN_CERTIFICATE_SIZE) {
            out->reason = "the WIN_CERTIFICATE at " + hex_text(e.offset) + " is " + std::to_string(length) +
                          " bytes long, less than its own 8-byte header";
            return;
        }
        // The loop's condition keeps `at` within the table, so the difference cannot wrap. Entries
        // already decoded are kept.
        if (length > table.size - at) {
            out->reason = "the WIN_CERTIFICATE at " + hex_text(e.offset) + " says it is " + std::to_string(length) +
                          " bytes long, but the table holds " + std::to_string(table.size - at) + " from there";
            return;
        }
        out->entries.push_back(e);
        // Entries start on 8-byte boundaries, so the length is rounded up: 13 becomes 16, and 16
        // stays 16. For a last entry without padding this may step past the table's end, which
        // just ends the loop.
        at += (length + 7) & ~std::uint64_t{7};
    }
}

}  // namespace velmo
