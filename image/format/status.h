#pragma once

namespace velmo {

// Status codes shared by the image and report layers: 0 is success, every
// failure is negative. The gaps (-2, -3, -8, -9) are unused on purpose so the
// values stay stable for callers that compare them.
enum : int {
    STATUS_OK = 0,
    ERR_INVALID_ARGUMENT = -1,
    ERR_OPEN_FAILED = -4,
    ERR_READ_FAILED = -5,
    ERR_NOT_AN_IMAGE = -6,
    ERR_UNSUPPORTED_MACHINE = -7,
    ERR_OUT_OF_MEMORY = -10,
};

// The name of a status code ("ERR_OPEN_FAILED"), or "ERR_UNKNOWN".
const char* status_name(int status);

// Why a file could not be opened or read: finer than the status, for
// messages that say what went wrong.
enum FileProblem : unsigned char {
    PROBLEM_NONE,
    PROBLEM_NO_SUCH_FILE,
    PROBLEM_PERMISSION_DENIED,
    PROBLEM_DIRECTORY,
    PROBLEM_FIFO,
    PROBLEM_SOCKET,
    PROBLEM_DEVICE,
    PROBLEM_NOT_A_DIRECTORY,  // a component of the path
    PROBLEM_NAME_TOO_LONG,
    PROBLEM_LINK_LOOP,
    PROBLEM_IN_USE,  // Windows: another process holds it open for writing
    PROBLEM_CANNOT_OPEN,
    PROBLEM_SIZE_UNKNOWN,
    PROBLEM_READ_ERROR,
    PROBLEM_SHRANK,  // the file ended before its size said
    PROBLEM_OUT_OF_MEMORY,
    PROBLEM_CHANGED,  // written by another process between two of our reads
};

// A short text for a problem: "no such file", "permission denied", ...
const char* problem_text(FileProblem problem);

}  // namespace velmo
