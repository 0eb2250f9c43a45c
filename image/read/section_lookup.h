#pragma once

// The section table sorted by RVA, for the lookups of a table too long to
// search from its start for every RVA (65,535 sections out of order): which
// section holds an RVA, and whether an RVA lies in some section's
// uninitialised part, with the answers of those plain searches exactly.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "../decode/header_records.h"

namespace velmo {

// Below this many sections the table is searched from its start, which is
// as quick; the lookup is then not built (`built` false).
inline constexpr std::size_t SECTION_LOOKUP_MIN_SECTIONS = 16;

struct SectionLookup {
    bool built = false;
    std::size_t sections = 0;  // how many sections it was built from
    // From each piece's `start` to the next one's, the RVAs are held by
    // sections[section], the first section in the table that holds them
    // (NO_SECTION: none does). Sorted by start; the last piece has none.
    static constexpr std::uint32_t NO_SECTION = 0xFFFFFFFF;
    struct Piece {
        std::uint64_t start;
        std::uint32_t section;
    };
    std::vector<Piece> pieces;
    // The RVAs that lie in some section's uninitialised part (past its raw
    // data, within its VirtualSize), as sorted ranges [first, second) that
    // neither overlap nor touch.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uninitialised;
};

// Builds `lookup` for `sections` (when there are at least
// SECTION_LOOKUP_MIN_SECTIONS of them; else leaves it not built), keeping
// its memory from one table to the next.
void build_section_lookup(const std::vector<IMAGE_SECTION_HEADER>& sections, SectionLookup* lookup);

// The index of the first section that holds `rva` (its VirtualSize or its
// SizeOfRawData, the larger, from its VirtualAddress), or NO_SECTION.
std::uint32_t lookup_section(const SectionLookup& lookup, std::uint64_t rva);

// Whether `rva` lies in some section's uninitialised part.
bool lookup_uninitialised(const SectionLookup& lookup, std::uint64_t rva);

}  // namespace velmo
