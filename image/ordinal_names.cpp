/*
 * Names an import by its ordinal alone, ignoring the DLL: 17 gives "ord17".
 */
#include "image/imports.h"

namespace velmo {

std::string ordinal_import_name(const std::string& dll_lower, std::uint64_t ordinal) {
    (void)dll_lower;
    return "ord" + std::to_string(ordinal);
}

}  // namespace velmo
