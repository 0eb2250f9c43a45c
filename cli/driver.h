#pragma once

namespace velmo {

// Prints the banner and usage text; `program_path` is argv[0] as given.
void print_usage(const char* program_path);

// The program proper: acts on each option in command-line order and returns
// the exit status, 0, or -1 after an unknown option, a missing path, or when
// standard output could not be written.
int run_driver(int argc, char* argv[]);

}  // namespace velmo
