#pragma once

// A file can be rewritten while it is read: between two reads (the first
// says where the later ones go: e_lfanew, the file header), and within one,
// as the system copies a write into the file a page at a time. After a
// file's last read, its reads are checked by reading their bytes again and
// taking its stamp again: when either differs, the file changed while it
// was read, and it is read again from the start.

#include <cstdint>

#include "byte_reader.h"
#include "file_platform.h"

namespace velmo {

// Bytes that were read from a file, and where they lie in it.
struct ReadBytes {
    ByteView bytes;
    std::uint64_t offset;
};

// STATUS_OK when the file still holds every one of `reads` (`count` of
// them, each no longer than `scratch_size`) and its stamp is still
// `opened`; otherwise ERR_READ_FAILED with `*problem` PROBLEM_CHANGED (or
// the read's own problem when a read fails).
int confirm_unchanged(PlatformFile file, const FileStamp& opened, const ReadBytes* reads, int count,
                      std::uint8_t* scratch, std::uint64_t scratch_size, FileProblem* problem);

}  // namespace velmo
