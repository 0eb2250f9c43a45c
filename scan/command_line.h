#pragma once

// velmo-scan's command line: GNU-style options (getopt_long) turned into
// the options of a scan or of --diff. The program's own: getopt_long keeps
// its state in the C library, so one thread at a time reads a command line.

#include <cstdio>

#include "scan/diff/diff.h"
#include "scan/run/scan.h"
#include "scan/checks/signature.h"

namespace velmo {

struct CommandLine {
    ScanOptions scan;  // jobs 0: the processors it may run on
    bool diff = false;  // --diff: compare with diff_options instead of scanning
    DiffOptions diff_options;
    TrustAnchorsPtr trust;  // --trust's certificates, which scan.trust points to
};

// Reads `argv` into `*command`. Returns -1 when the program is to go on
// with it; else the exit status, after the help or the version on `out`
// (or, when that cannot be written, why on `err`), or a usage error on
// `err`: "velmo-scan: MESSAGE" and a line that points to --help.
int read_command_line(int argc, char** argv, CommandLine* command, std::FILE* out, std::FILE* err);

}  // namespace velmo
