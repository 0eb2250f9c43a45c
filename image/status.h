#pragma once

// Status codes shared by the image and report layers: 0 is success, every
// failure is negative. The gaps (-2, -3, -8, -9) are unused on purpose so the
// values stay stable for callers that compare them.
namespace velmo {

enum : int {
    STATUS_OK = 0,
    ERR_INVALID_ARGUMENT = -1,
    ERR_OPEN_FAILED = -4,
    ERR_READ_FAILED = -5,
    ERR_NOT_AN_IMAGE = -6,
    ERR_UNSUPPORTED_MACHINE = -7,
    ERR_OUT_OF_MEMORY = -10,
};

}  // namespace velmo
