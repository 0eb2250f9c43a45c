/*
 * Maps status codes and file problems to fixed text through two independent switches. Both return
 * string literals, which live as long as the program, so callers must not free them, and neither
 * returns null. Numbers outside the known set still get a text.
 */
#include "status.h"

namespace velmo {

const char* status_name(int status) {
    switch (status) {
        case STATUS_OK: return "STATUS_OK";
        case ERR_INVALID_ARGUMENT: return "ERR_INVALID_ARGUMENT";
        case ERR_OPEN_FAILED: return "ERR_OPEN_FAILED";
        case ERR_READ_FAILED: return "ERR_READ_FAILED";
        case ERR_NOT_AN_IMAGE: return "ERR_NOT_AN_IMAGE";
        case ERR_UNSUPPORTED_MACHINE: return "ERR_UNSUPPORTED_MACHINE";
        case ERR_OUT_OF_MEMORY: return "ERR_OUT_OF_MEMORY";
        // The parameter is a plain int, so other numbers can arrive; the unused gaps, such as -2,
        // end here too.
        default: return "ERR_UNKNOWN";
    }
}

const char* problem_text(FileProblem problem) {
    switch (problem) {
        case PROBLEM_NONE: return "no problem";
        case PROBLEM_NO_SUCH_FILE: return "no such file";
        case PROBLEM_PERMISSION_DENIED: return "permission denied";
        case PROBLEM_DIRECTORY: return "a directory";
        case PROBLEM_FIFO: return "a FIFO, not a regular file";
        case PROBLEM_SOCKET: return "a socket, not a regular file";
        case PROBLEM_DEVICE: return "a device, not a regular file";
        case PROBLEM_NOT_A_DIRECTORY: return "a part of the path is not a directory";
        case PROBLEM_NAME_TOO_LONG: return "name too long";
        case PROBLEM_LINK_LOOP: return "too many levels of symbolic links";
        case PROBLEM_IN_USE: return "in use by another process";
        case PROBLEM_CANNOT_OPEN: return "cannot be opened";
        case PROBLEM_SIZE_UNKNOWN: return "its size cannot be learned";
        case PROBLEM_READ_ERROR: return "read error";
        case PROBLEM_SHRANK: return "the file ended early (it shrank while it was read)";
        case PROBLEM_OUT_OF_MEMORY: return "out of memory";
        case PROBLEM_CHANGED: return "the file changed while it was read";
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a text. A
    // value cast from outside the enumerators, say 200, ends here.
    return "unknown problem";
}

}  // namespace velmo
