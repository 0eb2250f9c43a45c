#pragma once

// The SARIF 2.1.0 log of a scan's gate: one result per image and check of
// --require that it fails, each check a rule of the tool, each image an
// artifact named relative to the directory the scan ran in (the scan's
// root), so that code scanning services place it in the repository.

#include <string>
#include <vector>

#include "scan/record/record.h"

namespace velmo {

// Whether '\\' separates the parts of a path, as on Windows; elsewhere it
// is a byte of a name like any other ("back\\slash.exe" is one file).
#ifdef _WIN32
inline constexpr bool BACKSLASH_SEPARATES = true;
#else
inline constexpr bool BACKSLASH_SEPARATES = false;
#endif

// Where the rules' help is: the manual (docs/velmo-scan.md) in the
// project's repository when the build names one (VELMO_REPOSITORY_URL);
// else empty, and the rules have no helpUri.
const char* sarif_help_base();

// The results of `record` (an image with headers) for the checks of
// `required` that it fails, as JSON objects, each after a comma; its path
// named relative to `root` where it can be (artifact_uri).
void append_sarif_results(const ScanRecord& record, const std::vector<unsigned>& required, const std::string& root,
                          std::string* out);

// The whole log: the tool and the rules of `required` (each once, in their
// order), the scan's root as the base of the artifacts' relative names
// (`root`, an absolute directory in the platform's form), and `results`
// (what append_sarif_results gave, one after another). Each rule's helpUri
// is `help_base` (null: sarif_help_base()) and the anchor of the check's
// row there; none when it is empty. Its security-severity is the check's (CheckInfo).
std::string sarif_log(const std::vector<unsigned>& required, const std::string& root, const std::string& version,
                      const std::string& results, bool backslash_separates = BACKSLASH_SEPARATES,
                      const char* help_base = nullptr);

// "check-aslr": the anchor of a check's row in docs/velmo-scan.md.
std::string check_anchor(unsigned check);

// An input's path as a URI reference: relative to `root` when it lies
// under it or is relative (then `*relative` is set), else a file: URI;
// with `backslash_separates` '\\' as '/' (and a drive letter's path
// absolute), and every byte but the unreserved ones and '/' as %XX. The
// names are made plain first ("build/../build/x.efi" is "build/x.efi"; a
// relative path that climbs above the root is named by a file: URI).
std::string artifact_uri(const std::string& path, const std::string& root, bool* relative,
                         bool backslash_separates = BACKSLASH_SEPARATES);

}  // namespace velmo
