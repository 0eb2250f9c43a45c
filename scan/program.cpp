// velmo-scan: the headers of many PE files, named, explained and in forms
// that programs read. This file reads the command line (command_line.h),
// tunes the allocator for a scan on many threads, and runs the scan or the
// comparison.

#include <csignal>
#include <cstdio>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "scan/command_line.h"
#include "scan/diff/diff.h"
#include "scan/run/scan.h"
#include "scan/run/scan_platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Set by the handler of SIGINT and SIGTERM to the signal's number; the scan
// reads it between inputs. The program's own, not a library's.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) { stop_signal = signal; }

}  // namespace

// glibc gives each thread a heap of its own that it grows and shrinks a few
// pages at a time, each step a system call that takes the process's memory
// map lock, which every thread's page faults wait on. Grown and kept in
// larger steps, the heaps settle after the first files. This costs address
// space, not memory: pages not touched are never made. Tuning the
// allocator is the program's choice, not its libraries'.
static void tune_allocator_for_threads() {
#if defined(__GLIBC__)
    mallopt(M_TOP_PAD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

int main(int argc, char** argv) {
    velmo::CommandLine command;
    const int status = velmo::read_command_line(argc, argv, &command, stdout, stderr);
    if (status != -1) return status;
    velmo::ScanOptions& options = command.scan;
#ifdef _WIN32
    // JSON lines and CSV are the same bytes on every system; only the text
    // form ends its lines the platform's way.
    if (options.form != velmo::FORM_TEXT) _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (command.diff) return velmo::run_diff(command.diff_options, stdout, stderr);
    // When nobody reads the records as they come, write them in large pieces.
    static char output_buffer[1 << 18];
    if (!velmo::platform_is_terminal(stdout)) {
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    }
    // The default jobs (0) are left to the scan to learn when it needs them.
    if (options.jobs != 1) tune_allocator_for_threads();
    options.stop = &stop_signal;
    velmo::platform_on_stop_signals(on_stop_signal);
    try {
        return velmo::run_scan(options, stdout, stderr);
    } catch (const std::bad_alloc&) {
        // The walk or the writer could not have their memory: what was
        // written is whole records, and the rest is lost.
        std::fflush(stdout);
        std::fputs("velmo-scan: out of memory\n", stderr);
        return velmo::SCAN_USAGE_ERROR;
    }
}
