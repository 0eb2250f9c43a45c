#pragma once

// The parts that say what a program was built from: the Go build
// information, cargo-auditable's dependency list, and the .NET assembly's
// identity (with its public key tokens, which a SHA-1 gives).

#include "image/read/file_reader.h"
#include "scan/record/record.h"

namespace velmo {

// Reads those of the parts in `parts` (PART_GO, PART_CARGO, PART_ASSEMBLY)
// into `record`: the Go data and the dependency list in one read
// each through `direct`, the metadata tables through `pages`.
void read_package_parts(ScanRecord* record, unsigned parts, const FileReader& direct, const FileReader& pages);

// A public key's token: the last 8 bytes of its SHA-1, in reverse order,
// in lowercase hexadecimal; empty and why when no SHA-1 can be computed.
std::string public_key_token(const std::vector<std::uint8_t>& key, std::string* why);

}  // namespace velmo
