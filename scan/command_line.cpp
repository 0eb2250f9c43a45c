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
#include <string>
#include <vector>

#include "scan/checks/checks.h"
#include "scan/run/scan_platform.h"
#include "version/version.h"

namespace {

const char* const HELP =
    "Usage: velmo-scan [OPTION]... PATH...\n"
    "  or:  velmo-scan --diff A B [--ignore FIELDS] [OPTION]...\n"
    "Reads the headers of PE images (files, or whole directory trees) and prints one record per\n"
    "input: the DOS header's e_magic and e_lfanew, the file header, the optional header, the data\n"
    "directories and the section table, with decoded names and flags.\n"
    "\n"
    "  -f, --format FORM      output form: text (for people, the default), jsonl (one JSON\n"
    "                         object per line), csv, or sarif (a SARIF 2.1.0 log of the checks\n"
    "                         of --require that images fail, and nothing else)\n"
    "      --sarif FILE       also write that SARIF log to FILE, beside any other form\n"
    "      --verify-signature read signed images whole and verify their Authenticode\n"
    "                         signatures: the image digest, each signer's signature and\n"
    "                         timestamp (check signature_intact; the signers are not trusted)\n"
    "      --trust FILE       with --verify-signature: the check signature_trusted, whether\n"
    "                         each signer's chain builds to one of FILE's PEM certificates\n"
    "      --fields LIST      the parts each record holds: headers (or dos_header, file_header,\n"
    "                         optional_header, data_directories, sections), hardening,\n"
    "                         debug, symbol_keys, imports, exports, tls, overlay, rich_header,\n"
    "                         dotnet, load_config, version, signatures, content (the file's\n"
    "                         digests, authentihash, entropies, ssdeep and TLSH: reads it\n"
    "                         whole), or all (all but content; default: all but imports,\n"
    "                         exports, tls, version and signatures); what is not asked for\n"
    "                         is not read\n"
    "      --table TABLE      with --format csv: images (a row per input, the default),\n"
    "                         sections or data_directories (a row per section or entry of\n"
    "                         each image, with its path)\n"
    "      --files-from FILE  also scan the paths listed in FILE, one per line ('-': standard\n"
    "                         input)\n"
    "  -0, --null             the paths of --files-from are separated by NUL (find -print0)\n"
    "  -L, --follow           follow symbolic links in directories (loops are detected)\n"
    "  -j, --jobs N           read and decode N files at once, 1 to 1024 (default: the\n"
    "                         processors it may run on); the records keep the input order\n"
    "      --require LIST     every image must pass these checks (aslr, high_entropy_va, nx,\n"
    "                         cfg, safe_seh, force_integrity, appcontainer, signed,\n"
    "                         signature_intact, signature_trusted, managed,\n"
    "                         image_base_above_4gb, gs, gs_cookie_default, cet_compat,\n"
    "                         no_writable_executable_sections, no_shared_writable_sections,\n"
    "                         section_alignment_at_least_page, imports_not_executable,\n"
    "                         isolation; recommended for the documented set); exit status 3\n"
    "                         when one fails\n"
    "  -I, --images-only      leave out the files met in a directory walk that are not PE\n"
    "                         files (no MZ, or no PE signature where e_lfanew points), and\n"
    "                         the symbolic links it does not follow: they are counted, not\n"
    "                         recorded, and do not change the exit status\n"
    "      --summary          end with a line of counts on standard error (the default when\n"
    "                         it is a terminal); --no-summary never\n"
    "      --checksum         read whole files and check the PE checksum\n"
    "      --diff A B         compare two builds: the header fields of two files, or of two\n"
    "                         trees' files matched by relative path; exit status 1 when\n"
    "                         something differs\n"
    "      --ignore FIELDS    with --diff: leave these fields out (e.g. TimeDateStamp,CheckSum)\n"
    "      --progress         show a progress line on standard error (the default when it is a\n"
    "                         terminal)\n"
    "      --no-progress      never show the progress line\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "Exit status: 0 when every input was reported, 1 when at least one gave no headers (the others\n"
    "are still reported), 2 for a usage error, output that could not be written or a list that\n"
    "could not be read, 3 when an image fails a check of --require, 130 or 143 when SIGINT or\n"
    "SIGTERM stopped the scan (the records written are whole).\n";

// Long options without a short form.
enum : int {
    OPT_FILES_FROM = 256,
    OPT_REQUIRE,
    OPT_CHECKSUM,
    OPT_DIFF,
    OPT_IGNORE,
    OPT_PROGRESS,
    OPT_NO_PROGRESS,
    OPT_SUMMARY,
    OPT_NO_SUMMARY,
    OPT_TABLE,
    OPT_FIELDS,
    OPT_SARIF,
    OPT_VERIFY_SIGNATURE,
    OPT_TRUST,
};

const option LONG_OPTIONS[] = {
    {"format", required_argument, nullptr, 'f'},
    {"files-from", required_argument, nullptr, OPT_FILES_FROM},
    {"null", no_argument, nullptr, '0'},
    {"follow", no_argument, nullptr, 'L'},
    {"jobs", required_argument, nullptr, 'j'},
    {"require", required_argument, nullptr, OPT_REQUIRE},
    {"checksum", no_argument, nullptr, OPT_CHECKSUM},
    {"diff", no_argument, nullptr, OPT_DIFF},
    {"ignore", required_argument, nullptr, OPT_IGNORE},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"images-only", no_argument, nullptr, 'I'},
    {"summary", no_argument, nullptr, OPT_SUMMARY},
    {"no-summary", no_argument, nullptr, OPT_NO_SUMMARY},
    {"table", required_argument, nullptr, OPT_TABLE},
    {"fields", required_argument, nullptr, OPT_FIELDS},
    {"sarif", required_argument, nullptr, OPT_SARIF},
    {"verify-signature", no_argument, nullptr, OPT_VERIFY_SIGNATURE},
    {"trust", required_argument, nullptr, OPT_TRUST},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing argument ':' rather than '?'.
const char* const SHORT_OPTIONS = ":f:0ILj:hV";

// The option that getopt_long has just refused, as it was written.
std::string refused_option(char** argv) {
    const char* word = argv[optind - 1];
    if (std::strncmp(word, "--", 2) == 0) {
        const char* equals = std::strchr(word, '=');
        return equals != nullptr ? std::string(word, static_cast<std::size_t>(equals - word)) : std::string(word);
    }
    return std::string("-") + static_cast<char>(optopt);
}

bool form_by_name(const char* name, velmo::OutputForm* form) {
    if (std::strcmp(name, "text") == 0) {
        *form = velmo::FORM_TEXT;
    } else if (std::strcmp(name, "jsonl") == 0) {
        *form = velmo::FORM_JSONL;
    } else if (std::strcmp(name, "csv") == 0) {
        *form = velmo::FORM_CSV;
    } else if (std::strcmp(name, "sarif") == 0) {
        *form = velmo::FORM_SARIF;
    } else {
        return false;
    }
    return true;
}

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

int read_command_line(int argc, char** argv, CommandLine* command, std::FILE* out, std::FILE* err) {
    const auto usage_error = [err](const std::string& message) {
        std::fprintf(err, "velmo-scan: %s\nTry 'velmo-scan --help' for more information.\n", message.c_str());
        return velmo::SCAN_USAGE_ERROR;
    };
    // The exit status after printing `what` on `out`: 0, or 2 with a
    // message when it could not be written (a full disk, a closed stream).
    const auto finish_output = [out, err](const char* what) {
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            std::fprintf(err, "velmo-scan: cannot write %s: %s\n", what, std::strerror(errno));
            return velmo::SCAN_USAGE_ERROR;
        }
        return velmo::SCAN_ALL_REPORTED;
    };
    *command = CommandLine{};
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
    opterr = 0;  // the messages are this program's own
    optind = 0;  // from the first word, as on a first call: getopt_long's state is the C library's
    for (int c; (c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1;) {
        switch (c) {
            case 'f':
                if (!form_by_name(optarg, &options.form)) {
                    return usage_error(std::string("--format: '") + optarg + "' is not one of text, jsonl, csv, sarif");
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
                for (const std::string& name : velmo::split_list(optarg)) {
                    if (name == "recommended") {
                        for (unsigned k = 0; k < velmo::CHECK_COUNT; ++k) {
                            if (velmo::check_info(k).recommended) options.required.push_back(k);
                        }
                        continue;
                    }
                    const unsigned check = velmo::check_by_name(name);
                    if (check == velmo::CHECK_COUNT) return usage_error("--require: no such check: " + name);
                    options.required.push_back(check);
                }
                break;
            case OPT_CHECKSUM: options.checksum = true; break;
            case OPT_DIFF: diff = true; break;
            case OPT_IGNORE:
                ignore_given = true;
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
            case OPT_VERIFY_SIGNATURE: options.verify_signature = true; break;
            case OPT_TRUST: trust_file = optarg; break;
            case OPT_TABLE:
                if (!velmo::csv_table_by_name(optarg, &options.csv_table)) {
                    return usage_error(std::string("--table: '") + optarg +
                                       "' is not one of images, sections, data_directories");
                }
                table_given = true;
                break;
            case 'h':
                std::fputs(HELP, out);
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
    if (diff) {
        if (velmo::sarif_asked(options)) {
            return usage_error("--diff writes text, jsonl or csv, not SARIF");
        }
        if (options.paths.size() != 2 || !options.files_from.empty()) {
            return usage_error("--diff takes two paths, A and B, and no others");
        }
        velmo::DiffOptions& d = command->diff_options;
        d.form = options.form;
        d.a = options.paths[0];
        d.b = options.paths[1];
        d.ignored = velmo::split_list(ignore);
        for (const std::string& name : d.ignored) {
            if (!velmo::diff_field_known(name)) {
                return usage_error("--ignore: no such field: '" + name + "'; the fields are " +
                                   velmo::diff_field_names() + " (or qualified: file_header.TimeDateStamp, " +
                                   "sections[.text].VirtualSize, sections[.rsrc], ...)");
            }
        }
        d.follow_links = options.inputs.follow_links;
        return -1;
    }
    if (ignore_given) {
        return usage_error("--ignore goes with --diff");
    }
    if (options.form == velmo::FORM_SARIF && !options.sarif_file.empty()) {
        return usage_error("--sarif FILE goes with another --format: with --format sarif the log is the output");
    }
    if (velmo::sarif_asked(options) && options.required.empty()) {
        return usage_error("the SARIF log holds the checks of --require that images fail: give --require "
                           "(recommended, or a list)");
    }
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
        command->trust = velmo::load_trust_anchors(trust_file, &why);
        if (command->trust == nullptr) return usage_error("--trust: " + trust_file + ": " + why);
        options.trust = command->trust.get();
    }
    bool require_signed = false;
    bool require_intact = false;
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
    if (require_signed && options.verify_signature && !require_intact) {
        // `signed` passes a signature that does not verify: say so once.
        std::fputs("velmo-scan: note: --require signed asks only that a signature be present; "
                   "--require signature_intact asks that it verify\n",
                   stderr);
    }
    if (options.paths.empty() && options.files_from.empty()) {
        // One line and a pointer to the help, as GNU programs give.
        return usage_error("missing input: a PATH, or --files-from LIST");
    }
    options.progress = progress || (!no_progress && velmo::platform_is_terminal(err));
    options.summary = summary || (!no_summary && velmo::platform_is_terminal(err));
    return -1;
}

}  // namespace velmo
