#pragma once

#include <string>

namespace velmo {

// Compares `actual` with the golden file `relative_path` (from the source
// tree) exactly, and returns an empty string when they match or a readable
// difference otherwise. With VELMO_UPDATE_GOLDEN=1 in the environment the
// file is rewritten instead; review such changes before committing them.
std::string compare_with_golden(const std::string& relative_path, const std::string& actual);

}  // namespace velmo
