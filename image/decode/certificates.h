#pragma once

// The certificate table that the SECURITY data directory entry points to:
// its WIN_CERTIFICATE entries (length, revision, type), each 8-byte
// aligned. The SECURITY entry holds a file offset, not an RVA, and the table
// is not mapped: it is read from the file. What the entries hold (PKCS#7
// SignedData for Authenticode) is decoded by the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "../read/byte_reader.h"
#include "decode.h"
#include "../format/field_layouts.h"

namespace velmo {

struct WinCertificate {
    std::uint64_t offset;  // in the file
    std::uint64_t fields[WIN_CERTIFICATE_FIELD_COUNT];
};

// Whether the entry's certificate is a PKCS#7 SignedData (Authenticode's).
bool holds_signed_data(const WinCertificate& entry);

struct CertificateTable {
    bool present;           // a SECURITY entry that is not empty
    std::uint64_t offset;   // the entry's, in the file
    std::uint64_t size;
    // Why the table, or an entry of it, cannot be read; empty when it can.
    // The entries before a broken one stand.
    std::string reason;
    std::vector<WinCertificate> entries;
};

// Bounds: what is read of a table, and its entries.
inline constexpr std::uint64_t MAX_CERTIFICATE_TABLE = 16u << 20;
inline constexpr std::size_t MAX_CERTIFICATES = 64;

// Where the table lies: false (`why` empty) without a SECURITY entry, or
// false and why when it reaches past the end of the file or the bound.
bool locate_certificate_table(const DecodedHeaders& headers, std::uint64_t* offset, std::uint64_t* size,
                              std::string* why);

// The entries of the table's bytes (`table`, read at `offset` of the file).
void decode_certificate_table(ByteView table, std::uint64_t offset, CertificateTable* out);

}  // namespace velmo
