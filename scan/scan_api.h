#pragma once

// velmo-scan's scan for other programs: the records of files and folders,
// or of a file's bytes in memory, as velmo-scan writes them (JSON lines, or
// CSV). This header needs nothing but the standard library.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

struct ScanRequest {
    std::vector<std::string> paths;  // files and folders, walked as velmo-scan walks them
    unsigned jobs = 0;               // files read at once; 0: one per processor this process may use
    std::string fields;              // the parts of each record, as --fields takes them; empty: the default
    bool checksum = false;           // --checksum: read whole files for the PE checksum
    bool verify_signature = false;   // --verify-signature: the Authenticode digest of signed files
    bool follow = false;             // --follow: walk the directories that symbolic links name
    bool images_only = false;        // --images-only: files met in a walk that are no PE files give no record
    bool csv = false;                // CSV (the images table, its header first) in place of JSON lines
    // A flag of the caller's, or null: set (non-zero) from any thread, it
    // stops the scan as a receiver's false does, and a file being read
    // whole (checksum, digests) is given up at once. The scan sets it too,
    // when the receiver refuses the records.
    volatile std::sig_atomic_t* stop = nullptr;
};

enum ScanCallStatus : int {
    SCAN_CALL_DONE = 0,         // every input's record was given
    SCAN_CALL_BAD_REQUEST = 1,  // the request cannot be run: `problem` says why
    SCAN_CALL_STOPPED = 2,      // the receiver or the caller's flag asked to stop
    SCAN_CALL_FAILED = 3,       // the scan could not go on (out of memory): `problem` says why
};

// Takes whole records (each JSON line ends in "\n"), in input order, some
// at a time. False stops the scan: the records of the files being read are
// finished and given no more.
using ScanReceiver = bool (*)(void* context, const char* text, std::size_t size);

// Whether the request can be run (its field list names parts that exist),
// and why not.
bool scan_request_valid(const ScanRequest& request, std::string* problem);

// Scans `request.paths`. A file that cannot be read gives a record with its
// status and reason, as in velmo-scan.
int scan_to_receiver(const ScanRequest& request, ScanReceiver receive, void* context, std::string* problem);

// The record of one file's bytes held in memory, named `name`, into `*text`
// (a JSON line with its "\n", or with `csv` a CSV row). `paths`, `jobs`,
// `follow` and `images_only` play no part.
int scan_bytes_to_text(const std::uint8_t* data, std::size_t size, const std::string& name, const ScanRequest& request,
                       std::string* text, std::string* problem);

// The JSON Schema (2020-12) that every JSON record meets.
const char* scan_record_schema();

}  // namespace velmo
