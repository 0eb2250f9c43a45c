/*
 * A constant table describes each command-line option in one row: its long name, its short letter,
 * whether it takes an argument, the value that getopt_long hands back, and its help text. The
 * values come from two ranges that cannot meet, character codes for options with a letter and
 * numbers from 256 up for the others, so one switch on the returned value can tell them all apart.
 * Code that needs the list walks COMMAND_OPTIONS for COMMAND_OPTION_COUNT rows.
 */
#pragma once

// velmo-scan's options, each once: getopt_long's table, the short options
// and the help are made from this list, and the tests hold the manual page
// and docs/velmo-scan.md to it. A new option is a new row.

#include <cstddef>

namespace velmo {

// getopt_long's value of the long options without a short form.
enum : int {
    // The first number above every unsigned char value, so that no long-only option can be taken
    // for a letter. The others count up from it: OPT_REQUIRE is 257, and so on to
    // OPT_NO_FUZZY_HASHES at 272. A new one can go anywhere in the list, as long as none falls
    // below 256.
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
    OPT_SBOM_TIME,
    OPT_SBOM_SERIAL,
    OPT_NO_FUZZY_HASHES,
};

// The rows below fill these members by position, so a change of their order or number means a
// change of every row. The pointers are to string literals, which live as long as the program.
struct CommandOption {
    const char* name;      // the long option, without its "--"
    // --null has the digit '0' here, a character code and not the 0 that stands for no letter.
    char letter;           // the short one, or 0
    // False for --diff although its row has argument text: getopt_long then leaves the A and B
    // after it as ordinary operands, where required_argument would take only one word.
    bool takes_argument;   // getopt_long's required_argument
    // Each row that takes an argument has a text here; of those that take none, only --diff has
    // one.
    const char* argument;  // what the help calls its argument (or the words after it), or null
    // In a row with a letter this must be the same letter, since getopt_long returns the character
    // for the short form and this value for the long one. Both forms then reach the same case.
    int value;             // what getopt_long gives for it: the letter, or an OPT_ value
    // Long texts are adjacent literals that the compiler joins as they stand, so the space between
    // two words has to be inside one of them.
    const char* help;      // one text, which the help wraps
};

// Being inline, the array is one object shared by all sources that include this header, not a copy
// in each.
inline constexpr CommandOption COMMAND_OPTIONS[] = {
    {"format", 'f', true, "FORM", 'f',
     "output form: text (for people, the default), jsonl (one JSON object per line), csv, sarif (a SARIF 2.1.0 "
     "log of the checks of --require that images fail, and nothing else), or cyclonedx (one CycloneDX 1.6 SBOM of "
     "every input, with the parts it needs)"},
    {"sbom-time", 0, true, "TIME", OPT_SBOM_TIME,
     "with --format cyclonedx: the SBOM's time, YYYY-MM-DDThh:mm:ssZ (default: SOURCE_DATE_EPOCH when it is set, "
     "else now)"},
    {"sbom-serial", 0, true, "URN", OPT_SBOM_SERIAL,
     "with --format cyclonedx: its serial number, urn:uuid:UUID (default: with --sbom-time or SOURCE_DATE_EPOCH, a "
     "UUID made from the document, else a random one)"},
    {"sarif", 0, true, "FILE", OPT_SARIF, "also write that SARIF log to FILE, beside any other form"},
    {"verify-signature", 0, false, nullptr, OPT_VERIFY_SIGNATURE,
     "read signed images whole and verify their Authenticode signatures: the image digest, each signer's "
     "signature and timestamp (check signature_intact; the signers are not trusted)"},
    {"trust", 0, true, "FILE", OPT_TRUST,
     "with --verify-signature: the check signature_trusted, whether each signer's chain builds to one of FILE's "
     "PEM certificates"},
    {"fields", 0, true, "LIST", OPT_FIELDS,
     "the parts each record holds: headers (or dos_header, file_header, optional_header, data_directories, "
     "sections), hardening, debug, symbol_keys, imports, exports, tls, overlay, rich_header, dotnet, load_config, "
     "version, signatures, anomalies, entry_point, section_names, go, cargo, assembly (a .NET assembly's identity), "
     "resources, content (the file's "
     "digests, authentihash, entropies, ssdeep and TLSH: reads it whole), or all (all but content and resources; "
     "default: all but imports, exports, tls, version, signatures, section_names, go, cargo, assembly, content and "
     "resources); what is not asked for is not read"},
    {"no-fuzzy-hashes", 0, false, nullptr, OPT_NO_FUZZY_HASHES,
     "with the content part: leave out ssdeep and TLSH, which take most of its time (each hash null, with its "
     "reason)"},
    {"table", 0, true, "TABLE", OPT_TABLE,
     "with --format csv: images (a row per input, the default), sections, data_directories, imports, exports, "
     "resources or anomalies (a row per section, data directory entry, imported function, export, resource data "
     "entry or anomaly of each image, with its path; a table of a part's entries reads that part)"},
    {"files-from", 0, true, "FILE", OPT_FILES_FROM,
     "also scan the paths listed in FILE, one per line ('-': standard input)"},
    {"null", '0', false, nullptr, '0', "the paths of --files-from are separated by NUL (find -print0)"},
    {"follow", 'L', false, nullptr, 'L', "follow symbolic links in directories (loops are detected)"},
    {"jobs", 'j', true, "N", 'j',
     "read and decode N files at once, 1 to 1024 (default: the processors it may run on); the records keep the "
     "input order"},
    {"require", 0, true, "LIST", OPT_REQUIRE,
     "every image must pass these checks (aslr, high_entropy_va, nx, cfg, safe_seh, force_integrity, "
     "appcontainer, signed, signature_intact, signature_trusted, managed, image_base_above_4gb, gs, "
     "gs_cookie_default, cet_compat, no_writable_executable_sections, no_shared_writable_sections, "
     "section_alignment_at_least_page, imports_not_executable, isolation; recommended for the documented set); "
     "exit status 3 when one fails"},
    {"images-only", 'I', false, nullptr, 'I',
     "leave out the files met in a directory walk that are not PE files (no MZ, or no PE signature where e_lfanew "
     "points), and the symbolic links it does not follow: they are counted, not recorded, and do not change the "
     "exit status; with --diff, out of two trees"},
    {"summary", 0, false, nullptr, OPT_SUMMARY,
     "end with a line of counts on standard error (the default when it is a terminal)"},
    {"no-summary", 0, false, nullptr, OPT_NO_SUMMARY, "never end with that line"},
    {"checksum", 0, false, nullptr, OPT_CHECKSUM, "read whole files and check the PE checksum"},
    {"diff", 0, false, "A B", OPT_DIFF,
     "compare two builds: the header fields and sizes of two files, or of two trees' files matched by relative "
     "path (their digests too with --checksum or the content part); exit status 1 when something differs"},
    {"ignore", 0, true, "FIELDS", OPT_IGNORE, "with --diff: leave these fields out (e.g. TimeDateStamp,CheckSum)"},
    {"progress", 0, false, nullptr, OPT_PROGRESS,
     "show a progress line on standard error (the default when it is a terminal)"},
    {"no-progress", 0, false, nullptr, OPT_NO_PROGRESS, "never show the progress line"},
    {"help", 'h', false, nullptr, 'h', "print this help and exit"},
    {"version", 'V', false, nullptr, 'V', "print the version and exit"},
};

// Follows the array by itself when a row is added. There is no closing row of zeros, so the count
// is the only end mark; the table that getopt_long reads does need such a row and has to be one
// entry longer than its options.
inline constexpr std::size_t COMMAND_OPTION_COUNT = sizeof COMMAND_OPTIONS / sizeof COMMAND_OPTIONS[0];

}  // namespace velmo
