// velmo-scan's command line turned into options (command_line.h).
//
// The options are read with the C library's getopt_long (glibc's, and
// mingw-w64's for the Windows program): GNU-style long and short options,
// in any order among the paths, and "--" before paths that begin with '-'.

#include "scan/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "scan/checks/checks.h"
#include "scan/command_options.h"
#include "scan/forms/form_cyclonedx.h"
#include "scan/run/scan_platform.h"
#include "version/version.h"

namespace {

// The text before the option list, which help_text() builds from COMMAND_OPTIONS. An option added
// to that table therefore shows up in the help with no edit here.
const char* const HELP_HEAD =
    "Usage: velmo-scan [OPTION]... PATH...\n"
    "  or:  velmo-scan --diff A B [--ignore FIELDS] [OPTION]...\n"
    "Reads the headers of PE images (files, or whole directory trees) and prints one record per\n"
    "input: the DOS header's e_magic and e_lfanew, the file header, the optional header, the data\n"
    "directories and the section table, with decoded names and flags.\n"
    "\n";

// These statuses are a promise to scripts: a change in what the program returns has to be matched
// here.
const char* const HELP_TAIL =
    "\n"
    "Exit status: 0 when every input was reported, 1 when at least one gave no headers (the others\n"
    "are still reported), 2 for a usage error, output that could not be written or a list that\n"
    "could not be read, 3 when an image fails a check of --require, 130 or 143 when SIGINT or\n"
    "SIGTERM stopped the scan (the records written are whole).\n";

// The help's options: the option in the first 25 columns, its text beside
// it wrapped at word ends so that no line is wider than 93.
constexpr std::size_t HELP_INDENT = 25;
constexpr std::size_t HELP_WIDTH = 93;

// Joins the head, one wrapped entry for each option and the tail. Both kinds of option head put
// the name after eight characters ("  -f, --" or "      --"), so the long names line up whether or
// not there is a letter.
std::string help_text() {
    std::string help = HELP_HEAD;
    for (const velmo::CommandOption& o : velmo::COMMAND_OPTIONS) {
        std::string head = o.letter != 0 ? std::string("  -") + o.letter + ", --" : std::string("      --");
        head += o.name;
        if (o.argument != nullptr) head.append(" ").append(o.argument);
        std::string line = head;
        // Pads to the text column. A head of 25 characters or more gets one space instead, so its
        // text starts further right on the first line and at column 25 on the lines that follow.
        line.append(line.size() < HELP_INDENT ? HELP_INDENT - line.size() : 1, ' ');
        const std::string text = o.help;
        bool line_has_words = false;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            // The 1 is the space before the word: on a line of 90 characters a word of two fits
            // (93) and a word of three moves down. A line with no words yet takes its word
            // whatever the length, so an overlong word is never split and leaves no blank line
            // above it.
            if (line_has_words && line.size() + 1 + word.size() > HELP_WIDTH) {
                help += line + "\n";
                line.assign(HELP_INDENT, ' ');
                line_has_words = false;
            }
            if (line_has_words) line.push_back(' ');
            line += word;
            line_has_words = true;
            // Steps over the space. After the last word this is past the end of the text, which
            // ends the loop.
            at = end + 1;
        }
        help += line + "\n";
    }
    return help + HELP_TAIL;
}

// getopt_long's table and short options, from the list.
std::vector<option> long_options() {
    std::vector<option> options;
    for (const velmo::CommandOption& o : velmo::COMMAND_OPTIONS) {
        // With a null flag pointer getopt_long returns `o.value` itself, so that value has to be
        // the one the switch in read_command_line() tests. For an option that also has a letter,
        // this is what brings both spellings to the same case.
        options.push_back(option{o.name, o.takes_argument ? required_argument : no_argument, nullptr, o.value});
    }
    // getopt_long is given no count: it stops at this all-zero entry, which must stay last.
    options.push_back(option{nullptr, 0, nullptr, 0});
    return options;
}

// The leading ':' makes a missing argument ':' rather than '?'.
std::string short_options() {
    // An option that takes an argument is its letter and a colon: `f` with an argument followed by
    // `L` without one gives ":f:L". Options that have only a long name are left out.
    std::string letters = ":";
    for (const velmo::CommandOption& o : velmo::COMMAND_OPTIONS) {
        if (o.letter == 0) continue;
        letters.push_back(o.letter);
        if (o.takes_argument) letters.push_back(':');
    }
    return letters;
}

// The option that getopt_long has just refused, as it was written.
std::string refused_option(char** argv) {
    // Reads getopt_long's own `optind` and `optopt`, so it has to be called before the next
    // getopt_long call changes them.
    const char* word = argv[optind - 1];
    if (std::strncmp(word, "--", 2) == 0) {
        // Only the name is reported: "--colour=red" becomes "--colour".
        const char* equals = std::strchr(word, '=');
        return equals != nullptr ? std::string(word, static_cast<std::size_t>(equals - word)) : std::string(word);
    }
    return std::string("-") + static_cast<char>(optopt);
}

// Matches the whole name, in lower case only, and leaves `*form` as it was when nothing matches.
// The --format message in read_command_line() lists these names by hand, so a new form has to be
// added there too.
bool form_by_name(const char* name, velmo::OutputForm* form) {
    if (std::strcmp(name, "text") == 0) {
        *form = velmo::FORM_TEXT;
    } else if (std::strcmp(name, "jsonl") == 0) {
        *form = velmo::FORM_JSONL;
    } else if (std::strcmp(name, "csv") == 0) {
        *form = velmo::FORM_CSV;
    } else if (std::strcmp(name, "sarif") == 0) {
        *form = velmo::FORM_SARIF;
    } else if (std::strcmp(name, "cyclonedx") == 0) {
        *form = velmo::FORM_CYCLONEDX;
    } else {
        return false;
    }
    return true;
}

// The parts an SBOM is made from: the version resource, the debug
// directory and the symbol keys, the imports and the Rich header, the
// verdicts, the signatures, the .NET assembly's identity, the Go and cargo
// parts, and the file's digests (the content part, where this build has one).
unsigned sbom_parts() {
    return velmo::PART_HEADERS | velmo::PART_HARDENING | velmo::PART_DEBUG | velmo::PART_SYMBOL_KEYS |
           velmo::PART_IMPORTS | velmo::PART_RICH | velmo::PART_ASSEMBLY | velmo::PART_VERSION |
           velmo::PART_SIGNATURES | velmo::PART_GO | velmo::PART_CARGO | velmo::part_by_name("content");
}

// The SBOM's parts, time, serial number, root and subject; a usage error's
// message, or empty. `epoch` is SOURCE_DATE_EPOCH's value, or null.
std::string settle_sbom_options(velmo::ScanOptions* options, const char* epoch) {
    // Added to what --fields chose, not put in its place, so an SBOM has its parts even when the
    // list left them out.
    options->parts |= sbom_parts();
    // The time comes from --sbom-time first, then from SOURCE_DATE_EPOCH, then from the clock.
    // `fixed` is true for the first two, where a repeated run should give the same document.
    bool fixed = !options->sbom_time.empty();
    if (!fixed && epoch != nullptr && epoch[0] != '\0') {
        errno = 0;
        char* end = nullptr;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // strtoll by itself would take leading blanks and a sign, so the first character must be a
        // digit: " 5", "+5" and "-5" are refused. "12x" fails because `end` stops at the x, and a
        // number too large for long long sets errno, which is why it is cleared beforehand.
        if (epoch[0] < '0' || epoch[0] > '9' || *end != '\0' || errno != 0 ||
            !velmo::iso8601_of_seconds(seconds, &options->sbom_time)) {
            return std::string("SOURCE_DATE_EPOCH: '") + epoch + "' is not a number of seconds since 1970";
        }
        fixed = true;
    }
    if (!fixed && !velmo::iso8601_of_seconds(static_cast<long long>(std::time(nullptr)), &options->sbom_time)) {
        return "the time is unknown: give --sbom-time";
    }
    // At a fixed time a missing serial number is left empty, since a random one would make two
    // otherwise equal runs differ. One given with --sbom-serial is kept in either case.
    if (!fixed && options->sbom_serial.empty()) {
        // A run at an unfixed time is a document of its own: a random UUID (version 4).
        std::random_device random;
        std::string hex;
        for (int i = 0; i < 4; ++i) {
            // Eight hexadecimal digits and the terminating null. Leading zeros are kept, so four
            // words always make the 32 digits that the positions below count on.
            char word[9];
            std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
            hex += word;
        }
        // Digit 12 holds the UUID's version and digit 16 its variant, which must be 8, 9, a or b.
        // The remainder is taken of the character's code: '0' is 48, giving index 0 and '8'. So
        // 0123456789abcdef twice over becomes 01234567-89ab-4def-8123-456789abcdef.
        hex[12] = '4';
        hex[16] = "89ab"[hex[16] % 4];
        options->sbom_serial = "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                               "-" + hex.substr(16, 4) + "-" + hex.substr(20);
    }
    if (!velmo::platform_current_directory(&options->root)) {
        return "the current directory, the root of the SBOM's names, is unknown";
    }
    options->version = velmo::VERSION_STRING;
    // A single path is itself the subject. With several paths, or with a list whose length is not
    // known yet, the current directory stands for them all, so `root` has to be set first.
    options->sbom_subject = options->paths.size() == 1 && options->files_from.empty() ? options->paths[0] : options->root;
    return std::string();
}

// Reads a whole decimal number from 1 to 1024 and leaves `*jobs` alone on failure. The digit test
// matters because strtoul accepts "-1" and wraps it to a huge value; "8x" fails at the x, and "0"
// fails the range.
bool jobs_of(const char* text, unsigned* jobs) {
    errno = 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n < 1 || n > 1024) return false;
    *jobs = static_cast<unsigned>(n);
    return true;
}

}  // namespace

namespace velmo {

// Returns -1 when the command line is good and the work is still to be done, otherwise the exit
// status to end with. Options are first collected in any order; the rules about which go together
// are checked after the loop, when all of them are known. On a usage error `*command` may be
// partly filled.
int read_command_line(int argc, char** argv, CommandLine* command, std::FILE* out, std::FILE* err) {
    const auto usage_error = [err](const std::string& message) {
        std::fprintf(err, "velmo-scan: %s\nTry 'velmo-scan --help' for more information.\n", message.c_str());
        return velmo::SCAN_USAGE_ERROR;
    };
    // The exit status after printing `what` on `out`: 0, or 2 with a
    // message when it could not be written (a full disk, a closed stream).
    const auto finish_output = [out, err](const char* what) {
        // Output is buffered, so a failed write may show only at the flush; ferror also catches
        // one that failed earlier.
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            std::fprintf(err, "velmo-scan: cannot write %s: %s\n", what, std::strerror(errno));
            return velmo::SCAN_USAGE_ERROR;
        }
        return velmo::SCAN_ALL_REPORTED;
    };
    *command = CommandLine{};
    // A reference into `*command`, as `diff` is below: what the loop sets is already in the
    // caller's result, with nothing to copy back at the returns.
    velmo::ScanOptions& options = command->scan;
    options.jobs = 0;  // until --jobs says, or the processors that may be used
    bool& diff = command->diff;
    bool ignore_given = false;
    std::string ignore;
    std::string trust_file;
    bool progress = false;
    bool no_progress = false;
    bool summary = false;
    bool no_summary = false;
    bool table_given = false;
    const std::vector<option> options_table = long_options();
    const std::string letters = short_options();
    opterr = 0;  // the messages are this program's own
    optind = 0;  // from the first word, as on a first call: getopt_long's state is the C library's
    for (int c; (c = getopt_long(argc, argv, letters.c_str(), options_table.data(), nullptr)) != -1;) {
        switch (c) {
            case 'f':
                if (!form_by_name(optarg, &options.form)) {
                    return usage_error(std::string("--format: '") + optarg + "' is not one of text, jsonl, csv, sarif, cyclonedx");
                }
                break;
            case OPT_FILES_FROM: options.files_from = optarg; break;
            case '0': options.inputs.null_separated = true; break;
            case 'L': options.inputs.follow_links = true; break;
            case 'j':
                if (!jobs_of(optarg, &options.jobs)) {
                    return usage_error(std::string("--jobs: '") + optarg + "' is not a number from 1 to 1024");
                }
                break;
            case OPT_REQUIRE:
                // Checks add up over repeated --require options, and a name given twice is entered
                // twice. "recommended" can stand among other names and expands in place to each
                // check marked so.
                for (const std::string& name : velmo::split_list(optarg)) {
                    if (name == "recommended") {
                        for (unsigned k = 0; k < velmo::CHECK_COUNT; ++k) {
                            if (velmo::check_info(k).recommended) options.required.push_back(k);
                        }
                        continue;
                    }
                    const unsigned check = velmo::check_by_name(name);
                    // CHECK_COUNT, one past the last check, is the answer for an unknown name. It
                    // must not get into `required`, whose entries are check numbers.
                    if (check == velmo::CHECK_COUNT) return usage_error("--require: no such check: " + name);
                    options.required.push_back(check);
                }
                break;
            case OPT_CHECKSUM: options.checksum = true; break;
            case OPT_DIFF: diff = true; break;
            case OPT_IGNORE:
                ignore_given = true;
                // A later --ignore replaces an earlier one; the lists are not joined. The names
                // are checked only once --diff is known to be given.
                ignore = optarg;
                break;
            case OPT_PROGRESS: progress = true; break;
            case OPT_NO_PROGRESS: no_progress = true; break;
            case 'I': options.images_only = true; break;
            case OPT_SUMMARY: summary = true; break;
            case OPT_NO_SUMMARY: no_summary = true; break;
            case OPT_FIELDS: {
                std::string why;
                if (!velmo::parts_of_list(optarg, &options.parts, &why)) return usage_error("--fields: " + why);
                break;
            }
            case OPT_SARIF: options.sarif_file = optarg; break;
            case OPT_NO_FUZZY_HASHES: options.fuzzy_hashes = false; break;
            case OPT_VERIFY_SIGNATURE: options.verify_signature = true; break;
            // Only the name is kept here. The file is read after the loop, so --trust may come
            // before or after --verify-signature.
            case OPT_TRUST: trust_file = optarg; break;
            case OPT_SBOM_TIME:
                if (!velmo::valid_sbom_time(optarg)) {
                    return usage_error(std::string("--sbom-time: '") + optarg + "' is not YYYY-MM-DDThh:mm:ssZ");
                }
                options.sbom_time = optarg;
                break;
            case OPT_SBOM_SERIAL:
                if (!velmo::valid_sbom_serial(optarg)) {
                    return usage_error(std::string("--sbom-serial: '") + optarg + "' is not urn:uuid: and a UUID");
                }
                options.sbom_serial = optarg;
                break;
            case OPT_TABLE:
                if (!velmo::csv_table_by_name(optarg, &options.csv_table)) {
                    return usage_error(std::string("--table: '") + optarg + "' is not one of " +
                                       velmo::csv_table_list());
                }
                table_given = true;
                break;
            case 'h':
                // Help and version act as soon as they are met: "--help --bogus" prints the help,
                // while "--bogus --help" is a usage error.
                std::fputs(help_text().c_str(), out);
                return finish_output("the help");
            case 'V':
                std::fprintf(out,
                            "velmo-scan (Velmo) %s\n"
                            "Copyright (c) 2026 The Velmo developers.\n"
                            "License: MIT <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n",
                            velmo::VERSION_STRING);
                return finish_output("the version");
            case ':': return usage_error("option " + refused_option(argv) + " needs an argument");
            default: return usage_error("unknown option " + refused_option(argv));
        }
    }
    // getopt_long has moved the option words ahead of the others in `argv`, so from `optind` on
    // there are only paths, including those after "--", in the order they were given.
    for (int i = optind; i < argc; ++i) options.paths.push_back(argv[i]);
    if (progress && no_progress) {
        return usage_error("--progress and --no-progress exclude each other");
    }
    if (summary && no_summary) {
        return usage_error("--summary and --no-summary exclude each other");
    }
    if (table_given && (options.form != velmo::FORM_CSV || diff)) {
        return usage_error("--table goes with --format csv");
    }
    // A table of a part's entries reads that part, whatever --fields says.
    options.parts |= velmo::csv_table_part(options.csv_table);
    // Tested after the table's part has been added, so a table that reads the content part counts
    // as asking for it. --diff is refused whatever the parts are.
    if (!options.fuzzy_hashes && (diff || (options.parts & velmo::PART_CONTENT) == 0)) {
        return usage_error("--no-fuzzy-hashes goes with the content part (--fields content), not with --diff");
    }
    // A comparison is settled completely in this block and returns from it; the checks and
    // defaults further down concern scans only.
    if (diff) {
        if (velmo::sarif_asked(options) || options.form == velmo::FORM_CYCLONEDX) {
            return usage_error("--diff writes text, jsonl or csv, not SARIF or CycloneDX");
        }
        if (options.paths.size() != 2 || !options.files_from.empty()) {
            return usage_error("--diff takes two paths, A and B, and no others");
        }
        velmo::DiffOptions& d = command->diff_options;
        d.form = options.form;
        d.a = options.paths[0];
        d.b = options.paths[1];
        d.ignored = velmo::split_list(ignore);
        // An unknown name is an error rather than being passed over, since a misspelt field would
        // otherwise go on being compared with no hint why.
        for (const std::string& name : d.ignored) {
            if (!velmo::diff_field_known(name)) {
                return usage_error("--ignore: no such field: '" + name + "'; the fields are " +
                                   velmo::diff_field_names() + " (or qualified: file_header.TimeDateStamp, " +
                                   "sections[.text].VirtualSize, sections[.rsrc], ...)");
            }
        }
        d.follow_links = options.inputs.follow_links;
        d.checksum = options.checksum;
        d.parts = options.parts;
        d.images_only = options.images_only;
        return -1;
    }
    // The flag is tested, not the text, so that --ignore with an empty list is refused here as
    // well.
    if (ignore_given) {
        return usage_error("--ignore goes with --diff");
    }
    if (options.form == velmo::FORM_SARIF && !options.sarif_file.empty()) {
        return usage_error("--sarif FILE goes with another --format: with --format sarif the log is the output");
    }
    if ((!options.sbom_time.empty() || !options.sbom_serial.empty()) && options.form != velmo::FORM_CYCLONEDX) {
        return usage_error("--sbom-time and --sbom-serial go with --format cyclonedx");
    }
    if (options.form == velmo::FORM_CYCLONEDX) {
        // The environment is read only for CycloneDX output, so a malformed SOURCE_DATE_EPOCH does
        // not stop a scan in another form.
        const std::string why = settle_sbom_options(&options, std::getenv("SOURCE_DATE_EPOCH"));
        if (!why.empty()) return usage_error(why);
    }
    if (velmo::sarif_asked(options) && options.required.empty()) {
        return usage_error("the SARIF log holds the checks of --require that images fail: give --require "
                           "(recommended, or a list)");
    }
    // Applies to --format sarif and to --sarif FILE beside another form. Beside CycloneDX the root
    // and version have been set already and get the same values again.
    if (velmo::sarif_asked(options)) {
        if (!velmo::platform_current_directory(&options.root)) {
            return usage_error("the current directory, the root of the SARIF log's names, is unknown");
        }
        options.version = velmo::VERSION_STRING;
    }
    // A check that is not judged passes --require: the checks of the
    // signatures are asked for only with what judges them.
    if (!trust_file.empty()) {
        if (!options.verify_signature) return usage_error("--trust goes with --verify-signature");
        std::string why;
        // `command->trust` owns the anchors and `options.trust` only points at them, so the
        // anchors must be kept in place for as long as the scan uses its options.
        command->trust = velmo::load_trust_anchors(trust_file, &why);
        if (command->trust == nullptr) return usage_error("--trust: " + trust_file + ": " + why);
        options.trust = command->trust.get();
    }
    bool require_signed = false;
    bool require_intact = false;
    // Runs after the trust file has been loaded, because the test for signature_trusted looks at
    // `options.trust`. A null pointer there means that --trust was not given.
    for (unsigned check : options.required) {
        require_signed = require_signed || check == velmo::CHECK_SIGNED;
        require_intact = require_intact || check == velmo::CHECK_SIGNATURE_INTACT;
        if (check == velmo::CHECK_SIGNATURE_INTACT && !options.verify_signature) {
            return usage_error("--require signature_intact goes with --verify-signature");
        }
        if (check == velmo::CHECK_SIGNATURE_TRUSTED && options.trust == nullptr) {
            return usage_error("--require signature_trusted goes with --trust");
        }
    }
    // Only a note: the scan goes ahead. It is left out when signature_intact is required too, and
    // when signatures are not verified at all, as the difference then does not arise.
    if (require_signed && options.verify_signature && !require_intact) {
        // `signed` passes a signature that does not verify: say so once.
        std::fputs("velmo-scan: note: --require signed asks only that a signature be present; "
                   "--require signature_intact asks that it verify\n",
                   stderr);
    }
    // Comes after the other checks, so a command line with a wrong combination and no path is told
    // about the combination first. --files-from counts as input even though its list has not been
    // read here.
    if (options.paths.empty() && options.files_from.empty()) {
        // One line and a pointer to the help, as GNU programs give.
        return usage_error("missing input: a PATH, or --files-from LIST");
    }
    // An explicit option wins in either direction; with neither, progress is shown only when `err`
    // is a terminal, which keeps it out of redirected logs. The summary follows the same rule.
    options.progress = progress || (!no_progress && velmo::platform_is_terminal(err));
    options.summary = summary || (!no_summary && velmo::platform_is_terminal(err));
    return -1;
}

}  // namespace velmo
