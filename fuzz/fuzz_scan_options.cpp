// Fuzz target: the bytes are velmo-scan's command line, words separated by
// NUL bytes, read as the program reads it (read_command_line). It must never
// crash, and say what it says where it is designed to: a usage error (2) is
// two lines on standard error, "velmo-scan: MESSAGE" and the pointer to
// --help, with nothing on standard output; the help and the version (0) go
// to standard output alone; a command line to go on with (-1) prints
// nothing and holds what the program needs (two paths for --diff, an input
// otherwise, --require for a SARIF log, a --jobs in range). Read twice, the
// same words give the same outcome: the C library's getopt state is reset.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/command_line.h"

using namespace velmo;

namespace {

constexpr std::size_t MAX_WORDS = 64;

void check(bool holds, const char* what, const std::string& out, const std::string& err) {
    if (!holds) {
        std::fprintf(stderr, "velmo-scan's command line: %s\nstandard output: %s\nstandard error: %s\n", what,
                     out.c_str(), err.c_str());
        std::abort();
    }
}

std::string contents(std::FILE* file) {
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    if (std::fread(text.data(), 1, text.size(), file) != text.size()) text = "(cannot be read back)";
    return text;
}

struct Outcome {
    int status;
    std::string out, err;
};

Outcome read_words(std::vector<std::string> words, CommandLine* command) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) std::abort();
    Outcome o;
    o.status = read_command_line(static_cast<int>(words.size()), argv.data(), command, out, err);
    o.out = contents(out);
    o.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return o;
}

// One line that starts "velmo-scan: " and the pointer to the help.
bool usage_error_text(const std::string& err) {
    const std::string tail = "\nTry 'velmo-scan --help' for more information.\n";
    return err.rfind("velmo-scan: ", 0) == 0 && err.size() > tail.size() &&
           err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"velmo-scan"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < MAX_WORDS; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < MAX_WORDS && (!word.empty() || size == 0)) words.push_back(word);

    CommandLine command;
    const Outcome o = read_words(words, &command);
    switch (o.status) {
        case SCAN_USAGE_ERROR:
            check(o.out.empty(), "a usage error wrote on standard output", o.out, o.err);
            check(usage_error_text(o.err), "a usage error is not its message and the pointer to --help", o.out,
                  o.err);
            break;
        case SCAN_ALL_REPORTED:
            check(!o.out.empty() && o.err.empty(), "the help or the version is not on standard output alone", o.out,
                  o.err);
            break;
        case -1: {
            check(o.out.empty() && o.err.empty(), "a command line to go on with printed something", o.out, o.err);
            const ScanOptions& s = command.scan;
            if (command.diff) {
                check(s.paths.size() == 2 && command.diff_options.a == s.paths[0] &&
                          command.diff_options.b == s.paths[1] && s.files_from.empty() && !sarif_asked(s),
                      "--diff goes on without two paths", o.out, o.err);
            } else {
                check(!s.paths.empty() || !s.files_from.empty(), "a scan goes on without an input", o.out, o.err);
                check(!sarif_asked(s) || (!s.required.empty() && !s.root.empty()),
                      "a SARIF log goes on without --require or a root", o.out, o.err);
                check(!(s.form == FORM_SARIF && !s.sarif_file.empty()), "--sarif FILE goes on with --format sarif",
                      o.out, o.err);
            }
            check(s.jobs <= 1024, "--jobs beyond 1024 goes on", o.out, o.err);
            check(s.csv_table == CSV_IMAGES || s.form == FORM_CSV, "--table goes on without --format csv", o.out,
                  o.err);
            check(s.parts != 0, "no parts", o.out, o.err);
            for (const unsigned c : s.required) check(c < CHECK_COUNT, "a check that is none", o.out, o.err);
            break;
        }
        default: check(false, "an exit status that reading the command line never gives", o.out, o.err);
    }
    CommandLine again;
    const Outcome o2 = read_words(words, &again);
    check(o2.status == o.status && o2.out == o.out && o2.err == o.err &&
              again.scan.paths == command.scan.paths && again.scan.parts == command.scan.parts &&
              again.scan.required == command.scan.required,
          "the same words read again give another outcome", o.out, o.err);
    return 0;
}
