#pragma once

// The scan request of the module's calls, made from their arguments in one
// place for velmo.scan and velmo.frame alike.

#include <string>
#include <utility>
#include <vector>

#include "scan/scan_api.h"

namespace velmo_python {

inline velmo::ScanRequest request_of(std::vector<std::string> paths, unsigned jobs, const std::string& fields,
                                     bool checksum, bool verify_signature, bool follow, bool images_only, bool csv) {
    velmo::ScanRequest request;
    request.paths = std::move(paths);
    request.jobs = jobs;
    request.fields = fields;
    request.checksum = checksum;
    request.verify_signature = verify_signature;
    request.follow = follow;
    request.images_only = images_only;
    request.csv = csv;
    return request;
}

}  // namespace velmo_python
