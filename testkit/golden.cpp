/*
 * Compares a text with a stored file under VELMO_SOURCE_DIR as a whole first, and splits both into
 * lines only on a mismatch, to report the first line that differs.
 */
#include "testkit/golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testkit/capture.h"

namespace velmo {

#ifndef VELMO_SOURCE_DIR
#error "VELMO_SOURCE_DIR must name the source tree"
#endif

std::string compare_with_golden(const std::string& relative_path, const std::string& actual) {
    const std::string path = std::string(VELMO_SOURCE_DIR) + "/" + relative_path;
    const char* update = std::getenv("VELMO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return "";
    }
    // Checkouts on Windows may turn LF into CRLF; the text itself must match.
    const std::string expected = crlf_to_lf(read_text_file(path));
    if (expected == actual) {
        return "";
    }
    std::istringstream e(expected), a(actual);
    std::string el, al;
    int line = 1;
    while (true) {
        const bool more_e = static_cast<bool>(std::getline(e, el));
        const bool more_a = static_cast<bool>(std::getline(a, al));
        if (!more_e && !more_a) break;
        // The flags tell a text that has ended from one that has an empty line here.
        if (!more_e || !more_a || el != al) {
            return path + ": first difference at line " + std::to_string(line) + "\n  expected: \"" +
                   (more_e ? el : "<end>") + "\"\n  actual:   \"" + (more_a ? al : "<end>") + "\"";
        }
        ++line;
    }
    // getline() drops the newline and does not say whether the last line had one, so "a\n" and "a"
    // agree line by line yet differ as texts.
    return path + ": differs in line ends or a final newline";
}

}  // namespace velmo
