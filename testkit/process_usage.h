#pragma once

namespace velmo {

// What this process holds, for tests that check that work gives everything
// back. Linux only; elsewhere both return -1.

// True in a build with the address sanitizer, whose shadow memory and
// quarantine of freed blocks change what a process's memory figures say.
constexpr bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Open file descriptors.
int open_descriptor_count();

// A size in KiB from /proc/self/status, e.g. "VmSize" (address space) or
// "VmRSS" (resident memory).
long process_status_kib(const char* field);

}  // namespace velmo
