// velmo-scan: the headers of many PE files, named, explained and in forms
// that programs read. This file only turns the command line into options.

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/version.h"
#include "scan/checks.h"
#include "scan/diff.h"
#include "scan/scan.h"
#include "scan/walk_platform.h"

namespace {

// Shown above the options whenever the help is printed: on --help, and on standard error when no
// input is given.
const char* const DESCRIPTION =
    "Reads the headers of PE images (files, or whole directory trees) and prints one record per\n"
    "input: the DOS header's e_magic and e_lfanew, the file header, the optional header, the data\n"
    "directories and the section table, with decoded names and flags.";

// The exit statuses are written out by hand here, so a change to SCAN_USAGE_ERROR or to what
// run_scan returns needs this text changed with it.
const char* const FOOTER =
    "Exit status: 0 when every input was reported, 1 when at least one gave no headers (the others\n"
    "are still reported), 2 for a usage error or output that could not be written, 3 when an image\n"
    "fails a check of --require.\n";

}  // namespace

// Parses into local variables first, then converts them: a comparison returns early through
// run_diff, everything else ends in run_scan, and the status of whichever ran becomes the exit
// status. Usage errors go to standard error, so standard output carries only records, help or the
// version.
int main(int argc, char** argv) {
    velmo::ScanOptions options{};
    std::string form = "text";
    CLI::App app{DESCRIPTION, "velmo-scan"};
    app.footer(FOOTER);
    app.set_version_flag("-V,--version", "velmo-scan " + std::string(velmo::VERSION_STRING));
    // Only these three exact spellings get past the check, so the conversions below test for jsonl
    // and csv and take what is left as text.
    app.add_option("-f,--format", form, "Output form: text (for people), jsonl (one JSON object per line) or csv")
        ->check(CLI::IsMember({"text", "jsonl", "csv"}))
        ->type_name("FORM");
    app.add_option("--files-from", options.files_from, "Also scan the paths listed in FILE, one per line ('-': standard input)")
        ->type_name("FILE");
    app.add_flag("-0,--null", options.inputs.null_separated, "The paths of --files-from are separated by NUL (find -print0)");
    app.add_flag("-L,--follow", options.inputs.follow_links, "Follow symbolic links in directories (loops are detected)");
    // Set before parsing, which overwrites it only when -j is given.
    options.jobs = velmo::default_jobs();
    app.add_option("-j,--jobs", options.jobs, "Read and decode N files at once (default: the number of cores); "
                                              "the records keep the input order")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    std::string required;
    app.add_option("--require", required,
                   "Every image must pass these checks (aslr, high_entropy_va, nx, cfg, safe_seh, force_integrity, "
                   "appcontainer, signed, managed); exit status 3 when one fails")
        ->type_name("LIST")
        ->check([](const std::string& list) {
            // A CLI11 check returns an empty string to accept and a message to refuse. Refusing
            // unknown names here means the conversion after parsing never stores CHECK_COUNT as a
            // required check.
            for (const std::string& name : velmo::split_list(list)) {
                if (velmo::check_by_name(name) == velmo::CHECK_COUNT) return "no such check: " + name;
            }
            return std::string();
        });
    app.add_flag("--checksum", options.checksum, "Read whole files and check the PE checksum");
    std::vector<std::string> diff;
    // Exactly two values are demanded, so after a successful parse the vector is either empty or
    // has both diff[0] and diff[1].
    app.add_option("--diff", diff, "Compare two builds: the header fields of two files, or of two trees' files "
                                   "matched by relative path; exit status 1 when something differs")
        ->expected(2)
        ->type_name("A B");
    std::string ignore;
    app.add_option("--ignore", ignore, "With --diff: leave these fields out (e.g. TimeDateStamp,CheckSum)")
        ->type_name("FIELDS");
    bool progress = false;
    bool no_progress = false;
    app.add_flag("--progress", progress, "Show a progress line on standard error (the default when it is a terminal)");
    // Giving both flags is a parse error, so the two are never true together below.
    app.add_flag("--no-progress", no_progress, "Never show the progress line")->excludes("--progress");
    app.add_option("paths", options.paths, "Files and directories to scan")->type_name("PATH");
    try {
        // CLI11 reports help and version requests by throwing too, as types derived from
        // ParseError. Their handlers must come first, or --help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "velmo-scan: %s\nTry 'velmo-scan --help' for more information.\n", e.what());
        return velmo::SCAN_USAGE_ERROR;
    }
    if (!diff.empty()) {
        if (!options.paths.empty() || !options.files_from.empty()) {
            std::fprintf(stderr, "velmo-scan: --diff takes no other paths\nTry 'velmo-scan --help' for more information.\n");
            return velmo::SCAN_USAGE_ERROR;
        }
        velmo::DiffOptions d;
        d.form = form == "jsonl" ? velmo::FORM_JSONL : form == "csv" ? velmo::FORM_CSV : velmo::FORM_TEXT;
        d.a = diff[0];
        d.b = diff[1];
        d.ignored = velmo::split_list(ignore);
        d.follow_links = options.inputs.follow_links;
#ifdef _WIN32
        // Repeated for the comparison because this branch returns before the scan's own setup of
        // standard output.
        if (d.form != velmo::FORM_TEXT) _setmode(_fileno(stdout), _O_BINARY);
#endif
        return velmo::run_diff(d, stdout, stderr);
    }
    // Reached only without --diff, where there is no comparison to leave fields out of.
    if (!ignore.empty()) {
        std::fprintf(stderr, "velmo-scan: --ignore goes with --diff\nTry 'velmo-scan --help' for more information.\n");
        return velmo::SCAN_USAGE_ERROR;
    }
    if (options.paths.empty() && options.files_from.empty()) {
        // The same help as --help, but on standard error and with a failing status, so a script
        // that passes no inputs notices.
        std::fputs(app.help().c_str(), stderr);
        return velmo::SCAN_USAGE_ERROR;
    }
    for (const std::string& name : velmo::split_list(required)) options.required.push_back(velmo::check_by_name(name));
    // --progress forces the line even when standard error is redirected, --no-progress turns it
    // off, and with neither the terminal test decides.
    options.progress = progress || (!no_progress && velmo::platform_is_terminal(stderr));
    options.form = form == "jsonl" ? velmo::FORM_JSONL : form == "csv" ? velmo::FORM_CSV : velmo::FORM_TEXT;
#ifdef _WIN32
    // JSON lines and CSV are the same bytes on every system; only the text
    // form ends its lines the platform's way.
    if (options.form != velmo::FORM_TEXT) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
#endif
    // When nobody reads the records as they come, write them in large pieces.
    static char output_buffer[1 << 18];
    if (!velmo::platform_is_terminal(stdout)) {
        // setvbuf has to come before the first output to the stream. The buffer is static because
        // the stream still uses it when it is flushed at exit, after main has returned.
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    }
    return velmo::run_scan(options, stdout, stderr);
}
