#pragma once

// The TLS directory (TLS_DIRECTORY_FIELDS of field_layouts.h) and its
// callbacks' addresses, read through a FileReader, the callbacks read up to
// MAX_TLS_CALLBACKS.

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_TLS_CALLBACKS = 1024;

struct Tls {
    bool present;
    bool readable;
    std::string reason;
    std::uint64_t fields[TLS_DIRECTORY_FIELD_COUNT];
    std::uint64_t callbacks;        // up to the zero that ends the array
    std::vector<std::uint64_t> callback_addresses;  // the `callbacks` virtual addresses (ImageBase added), in order
    std::string callbacks_problem;  // where the count stopped short; empty when it reached the end
};

void read_tls(const DecodedHeaders& headers, const FileReader& reader, Tls* out);

}  // namespace velmo
