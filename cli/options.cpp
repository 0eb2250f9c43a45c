#include "cli/options.h"

#include <cstring>

namespace velmo {

int option_index = 0;
const char* option_cursor = nullptr;
const char* option_argument = nullptr;

int next_option(int argc, char* const argv[]) {
    option_argument = nullptr;
    if (option_index == 0) {
        option_cursor = nullptr;
    }
    if (option_cursor == nullptr || *option_cursor == '\0') {
        if (option_index == 0) {
            option_index = 1;  // word 0 is the program path
        }
        if (option_index >= argc) {
            return -1;
        }
        const char* word = argv[option_index];
        if (word == nullptr || word[0] != '-' || word[1] == '\0') {
            return -1;  // not an option: the word stays unconsumed
        }
        if (std::strcmp(word, "--") == 0) {
            ++option_index;
            return -1;
        }
        option_cursor = word + 1;
        ++option_index;
    }
    // Taken as a signed byte: bytes of 0x80 and above are negative and never
    // match a letter of the option string.
    const signed char c = static_cast<signed char>(*option_cursor);
    ++option_cursor;
    const char* spec = c > 0 && c != ':' ? std::strchr(OPTION_STRING, c) : nullptr;
    if (spec == nullptr) {
        return '?';
    }
    if (spec[1] == ':') {
        if (*option_cursor != '\0') {
            option_argument = option_cursor;  // attached, as in -fa.exe
            option_cursor = nullptr;
        } else if (option_index < argc) {
            option_argument = argv[option_index];  // the next word, whatever it is
            ++option_index;
        } else {
            return '?';
        }
    }
    return c;
}

}  // namespace velmo
