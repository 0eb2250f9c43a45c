#pragma once

namespace velmo {

// A small getopt-shaped scanner over the option string "hf:". Unlike POSIX
// getopt it never prints, never reorders argv, reports a missing argument as
// '?' too, and restarts when option_index is set back to 0.

// Index into argv of the next word to examine; 0 means "start afresh".
extern int option_index;
// Next letter to take inside the current option word, or null.
extern const char* option_cursor;
// Argument of the option returned last, pointing into argv, or null.
extern const char* option_argument;

inline constexpr char OPTION_STRING[] = "hf:";

// Returns the next option letter, '?' for an unknown letter or a missing
// argument, or -1 when scanning is over.
int next_option(int argc, char* const argv[]);

}  // namespace velmo
