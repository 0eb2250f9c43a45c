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

// A directory for scratch files of this test process.
std::string scratch_dir();

}  // namespace velmo
