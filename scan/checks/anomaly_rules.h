#pragma once

// What the rules of the anomalies read, beside the table in anomalies.cpp:
// the input, the places a detail names, and the facts several rules share
// (the sections' ranges and overlaps, the entry point's section, the
// machine's page and word size).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/decode/decode.h"
#include "scan/checks/anomalies.h"

namespace velmo {

// What an anomaly reads: the headers and the facts of the record.
struct AnomalyInput {
    const DecodedHeaders& h;
    const AnomalyFacts& facts;
    std::vector<std::uint32_t>* order;  // scratch room for sorting the sections
};

// A detail names this many places (sections, entries) at most; the rest are
// counted, so that a table of 65535 sections gives a line, not a page.
inline constexpr std::size_t MAX_PLACES = 4;

// The places of one anomaly, written into its detail as they are met.
struct Places {
    std::string* detail;
    std::size_t count = 0;
    void add(std::string_view place) {
        if (++count > MAX_PLACES) return;
        if (count > 1) detail->append("; ");
        detail->append(place);
    }
    bool finish() {
        if (count > MAX_PLACES) detail->append("; and " + std::to_string(count - MAX_PLACES) + " more");
        return count > 0;
    }
};

inline std::uint64_t oh(const AnomalyInput& in, unsigned field) { return in.h.optional_header[field]; }
inline std::uint64_t fh(const AnomalyInput& in, unsigned field) { return in.h.file_header[field]; }

inline bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The page of the machines whose pages are not 4 KiB.
std::uint64_t page_size(std::uint64_t machine);

// A section for a detail: its index and its name, each byte outside
// printable ASCII as \xNN.
std::string section_place(const DecodedHeaders& h, std::size_t i);

// The RVAs a section takes: its VirtualSize, or its SizeOfRawData where
// that is zero (as the loader maps it).
std::uint64_t mapped_size(const IMAGE_SECTION_HEADER& s);

// The entry point as the loader runs it: a DLL without one has 0, which
// is no entry point at all.
bool has_entry_point(const AnomalyInput& in);

// The section that holds the entry point, where one does.
bool entry_in_section(const AnomalyInput& in);

// The entry point's section for a detail, when its Characteristics have
// (`want` true) or lack (`want` false) `bit`.
bool entry_section_with(const AnomalyInput& in, std::uint32_t bit, bool want, std::string* detail);

// The word size that a machine's images have, where it is one: 64, 32, or 0.
unsigned machine_bits(std::uint64_t machine);

// Pairs of sections whose ranges [start, start + size) overlap, the
// sections with an empty range left out: in order of start (the table's
// own order where it is sorted, as linkers write it; else sorted in
// `order`, ties in the table's order), each compared with the one that
// reaches furthest of those before it.
template <typename Start, typename Size>
bool overlapping(const AnomalyInput& in, Start start, Size size, const char* what, std::string* detail) {
    const std::vector<IMAGE_SECTION_HEADER>& sections = in.h.sections;
    const auto n = static_cast<std::uint32_t>(sections.size());
    bool sorted = true;
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < n && sorted; ++i) {
        if (size(sections[i]) == 0) continue;
        sorted = start(sections[i]) >= last;
        last = start(sections[i]);
    }
    std::vector<std::uint32_t>& order = *in.order;
    if (!sorted) {
        order.clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            if (size(sections[i]) != 0) order.push_back(i);
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return start(sections[a]) < start(sections[b]) || (start(sections[a]) == start(sections[b]) && a < b);
        });
    }
    Places places{detail};
    std::uint64_t reach = 0;
    std::uint32_t reacher = 0;
    bool any = false;
    const std::uint32_t count = sorted ? n : static_cast<std::uint32_t>(order.size());
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t i = sorted ? k : order[k];
        const IMAGE_SECTION_HEADER& s = sections[i];
        if (size(s) == 0) continue;
        const std::uint64_t begin = start(s);
        if (any && begin < reach) {
            places.add(section_place(in.h, reacher) + " and " + section_place(in.h, i) + " share " + what + " " +
                       hex_text(begin));
        }
        const std::uint64_t end = begin + size(s);
        if (!any || end > reach) {
            reach = end;
            reacher = i;
        }
        any = true;
    }
    return places.finish();
}

}  // namespace velmo
