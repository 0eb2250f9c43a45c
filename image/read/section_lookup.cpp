#include "section_lookup.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace velmo {

namespace {

std::uint64_t extent_of(const IMAGE_SECTION_HEADER& s) {
    return s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
}

// The first section in the table that holds each stretch of RVAs, for
// sections in any order and overlapping.
void sweep_holders(const std::vector<IMAGE_SECTION_HEADER>& sections, SectionLookup* lookup) {
    // Every place where the holder can change: a section's start or end.
    std::vector<std::uint64_t> edges;
    edges.reserve(2 * sections.size());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_start;  // (VirtualAddress, index)
    by_start.reserve(sections.size());
    for (std::uint32_t i = 0; i < sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        if (extent_of(s) == 0) continue;  // holds nothing
        edges.push_back(s.VirtualAddress);
        edges.push_back(std::uint64_t{s.VirtualAddress} + extent_of(s));
        by_start.emplace_back(s.VirtualAddress, i);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::sort(by_start.begin(), by_start.end());
    // Sweep the edges in order with the sections begun so far, the first in
    // the table on top; one that has ended is let go when it comes to the top.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<std::uint32_t>> open;
    std::size_t next = 0;
    for (const std::uint64_t at : edges) {
        while (next < by_start.size() && by_start[next].first <= at) open.push(by_start[next++].second);
        while (!open.empty() && std::uint64_t{sections[open.top()].VirtualAddress} + extent_of(sections[open.top()]) <= at) {
            open.pop();
        }
        const std::uint32_t holder = open.empty() ? SectionLookup::NO_SECTION : open.top();
        if (lookup->pieces.empty() || lookup->pieces.back().section != holder) lookup->pieces.push_back({at, holder});
    }
}

}  // namespace

void build_section_lookup(const std::vector<IMAGE_SECTION_HEADER>& sections, SectionLookup* lookup) {
    lookup->built = false;
    lookup->sections = sections.size();
    lookup->pieces.clear();
    lookup->uninitialised.clear();
    if (sections.size() < SECTION_LOOKUP_MIN_SECTIONS) return;

    // Sections that follow one another without overlapping (empty ones,
    // which hold nothing, aside) hold their own RVAs alone, in table order.
    bool in_order = true;
    std::uint64_t end = 0;
    for (const IMAGE_SECTION_HEADER& s : sections) {
        if (extent_of(s) == 0) continue;
        if (s.VirtualAddress < end) {
            in_order = false;
            break;
        }
        end = std::uint64_t{s.VirtualAddress} + extent_of(s);
    }
    if (in_order) {
        for (std::uint32_t i = 0; i < sections.size(); ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (extent_of(s) == 0) continue;
            if (!lookup->pieces.empty() && lookup->pieces.back().start == s.VirtualAddress) {
                lookup->pieces.back().section = i;  // it starts where the one before ends
            } else {
                lookup->pieces.push_back({s.VirtualAddress, i});
            }
            lookup->pieces.push_back({std::uint64_t{s.VirtualAddress} + extent_of(s), SectionLookup::NO_SECTION});
        }
    } else {
        sweep_holders(sections, lookup);
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>>& parts = lookup->uninitialised;
    for (const IMAGE_SECTION_HEADER& s : sections) {
        if (s.VirtualSize > s.SizeOfRawData) {
            parts.emplace_back(std::uint64_t{s.VirtualAddress} + s.SizeOfRawData,
                               std::uint64_t{s.VirtualAddress} + s.VirtualSize);
        }
    }
    if (!in_order) std::sort(parts.begin(), parts.end());  // in order they are sorted already
    std::size_t kept = 0;
    for (const auto& part : parts) {
        if (kept > 0 && part.first <= parts[kept - 1].second) {
            parts[kept - 1].second = std::max(parts[kept - 1].second, part.second);
        } else {
            parts[kept++] = part;
        }
    }
    parts.resize(kept);
    lookup->built = true;
}

std::uint32_t lookup_section(const SectionLookup& lookup, std::uint64_t rva) {
    const auto after = std::upper_bound(lookup.pieces.begin(), lookup.pieces.end(), rva,
                                        [](std::uint64_t v, const SectionLookup::Piece& p) { return v < p.start; });
    if (after == lookup.pieces.begin()) return SectionLookup::NO_SECTION;
    return std::prev(after)->section;
}

bool lookup_uninitialised(const SectionLookup& lookup, std::uint64_t rva) {
    const auto after = std::upper_bound(lookup.uninitialised.begin(), lookup.uninitialised.end(), rva,
                                        [](std::uint64_t v, const auto& part) { return v < part.first; });
    return after != lookup.uninitialised.begin() && rva < std::prev(after)->second;
}

}  // namespace velmo
