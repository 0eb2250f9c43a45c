#include "reread.h"

#include <cstring>

namespace velmo {

int confirm_unchanged(PlatformFile file, const FileStamp& opened, const ReadBytes* reads, int count,
                      std::uint8_t* scratch, std::uint64_t scratch_size, FileProblem* problem) {
    for (int i = 0; i < count; ++i) {
        const ReadBytes& read = reads[i];
        if (read.bytes.size == 0) {
            continue;
        }
        if (read.bytes.size > scratch_size) {
            return ERR_INVALID_ARGUMENT;
        }
        FileProblem why = PROBLEM_NONE;
        if (platform_read_at(file, scratch, read.bytes.size, read.offset, &why) != STATUS_OK) {
            // Cut short since: that is a change too.
            *problem = why == PROBLEM_SHRANK ? PROBLEM_CHANGED : why;
            return ERR_READ_FAILED;
        }
        if (std::memcmp(scratch, read.bytes.data, read.bytes.size) != 0) {
            *problem = PROBLEM_CHANGED;
            return ERR_READ_FAILED;
        }
    }
    // Taken last, so that a write that restores the bytes it changed is
    // still seen, as finely as the file system keeps its times.
    FileStamp now{};
    if (platform_file_stamp(file, &now) != STATUS_OK || !same_stamp(now, opened)) {
        *problem = PROBLEM_CHANGED;
        return ERR_READ_FAILED;
    }
    return STATUS_OK;
}

}  // namespace velmo
