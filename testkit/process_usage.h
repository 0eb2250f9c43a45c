#pragma once

namespace velmo {

// What this process holds, for tests that check that work gives everything
// back. Linux only; elsewhere both return -1.

// Open file descriptors.
int open_descriptor_count();

// A size in KiB from /proc/self/status, e.g. "VmSize" (address space) or
// "VmRSS" (resident memory).
long process_status_kib(const char* field);

}  // namespace velmo
