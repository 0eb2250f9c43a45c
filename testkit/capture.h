#pragma once

// Helpers for tests that look at what the program prints.

#include <functional>
#include <string>

namespace velmo {

// Runs `body` with standard output sent to a temporary file and returns what
// it printed, with CRLF line ends turned into LF.
std::string capture_stdout(const std::function<void()>& body);

// Sends standard output to the null device for the rest of the process.
void discard_stdout();

// Sets the local time zone of this process, e.g. "UTC" or "IST-5:30".
void set_time_zone(const char* tz);

// `text` with every CRLF turned into LF.
std::string crlf_to_lf(const std::string& text);

// Reads a whole file as bytes in a string; empty when it cannot be read.
std::string read_text_file(const std::string& path);

// A fresh folder for the scratch files of the running test, made on first
// use. It is removed with everything in it when the test ends (in test
// programs that link scratch_cleanup.cpp) or when the process exits.
std::string scratch_dir();

// Removes the scratch folder now; the next scratch_dir() makes a new one.
void remove_scratch_dir();

}  // namespace velmo
