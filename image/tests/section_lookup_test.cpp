// The sorted lookup of a long section table against the plain search from
// the table's start that the loader does: the same section for every RVA,
// however the sections overlap, and the same uninitialised parts.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/decode.h"
#include "image/read/rva.h"
#include "image/read/section_lookup.h"

using namespace velmo;

namespace {

// The first section in the table whose VirtualSize or SizeOfRawData (the
// larger) from its VirtualAddress holds `rva`: -1 for none.
long plain_holder(const std::vector<IMAGE_SECTION_HEADER>& sections, std::uint64_t rva) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        const std::uint64_t extent = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
        if (rva >= s.VirtualAddress && rva < s.VirtualAddress + extent) return static_cast<long>(i);
    }
    return -1;
}

bool plain_uninitialised(const std::vector<IMAGE_SECTION_HEADER>& sections, std::uint64_t rva) {
    for (const IMAGE_SECTION_HEADER& s : sections) {
        if (rva >= std::uint64_t{s.VirtualAddress} + s.SizeOfRawData && rva < std::uint64_t{s.VirtualAddress} + s.VirtualSize) {
            return true;
        }
    }
    return false;
}

IMAGE_SECTION_HEADER section(std::uint32_t rva, std::uint32_t virtual_size, std::uint32_t raw_size) {
    IMAGE_SECTION_HEADER s{};
    s.VirtualAddress = rva;
    s.VirtualSize = virtual_size;
    s.SizeOfRawData = raw_size;
    s.PointerToRawData = raw_size == 0 ? 0 : 0x400;
    return s;
}

DecodedHeaders with_sections(std::vector<IMAGE_SECTION_HEADER> sections) {
    DecodedHeaders h{};
    h.sections = std::move(sections);
    build_section_lookup(h.sections, &h.section_lookup);
    return h;
}

void expect_as_plain(const DecodedHeaders& h, std::uint64_t rva) {
    const IMAGE_SECTION_HEADER* found = section_holding(h, rva);
    const long got = found == nullptr ? -1 : static_cast<long>(found - h.sections.data());
    ASSERT_EQ(got, plain_holder(h.sections, rva)) << "RVA " << rva;
    ASSERT_EQ(rva_in_uninitialised_part(h, rva), plain_uninitialised(h.sections, rva)) << "RVA " << rva;
}

// Overlapping sections: the first in the table wins, not the one that
// starts first or ends last; an empty one holds nothing.
TEST(SectionLookup, TheFirstSectionInTheTableHoldsAnRvaThatSeveralDo) {
    std::vector<IMAGE_SECTION_HEADER> sections = {
        section(0x3000, 0x1000, 0x200),   // 0: inside 1, first in the table
        section(0x1000, 0x5000, 0x5000),  // 1
        section(0x2000, 0x0, 0x0),        // 2: empty
        section(0x5800, 0x1000, 0x1000),  // 3: overlaps 1's end
        section(0x5800, 0x2000, 0x800),   // 4: as 3, longer
    };
    for (std::uint32_t i = 0; sections.size() < SECTION_LOOKUP_MIN_SECTIONS; ++i) {
        sections.push_back(section(0x100000 - i * 0x1000, 0x1000, 0x1000));  // far away, in falling order
    }
    const DecodedHeaders h = with_sections(sections);
    ASSERT_TRUE(h.section_lookup.built);
    const std::pair<std::uint64_t, long> cases[] = {
        {0xFFF, -1}, {0x1000, 1}, {0x2000, 1}, {0x2FFF, 1}, {0x3000, 0}, {0x3FFF, 0}, {0x4000, 1},
        {0x57FF, 1}, {0x5800, 1}, {0x5FFF, 1}, {0x6000, 3}, {0x67FF, 3}, {0x6800, 4}, {0x77FF, 4}, {0x7800, -1},
    };
    for (const auto& [rva, holder] : cases) {
        const IMAGE_SECTION_HEADER* found = section_holding(h, rva);
        EXPECT_EQ(found == nullptr ? -1 : found - h.sections.data(), holder) << "RVA " << rva;
    }
    // 0's uninitialised part lies inside 1's raw data: an uninitialised part
    // all the same, as the plain search says.
    EXPECT_TRUE(rva_in_uninitialised_part(h, 0x3200));
    EXPECT_FALSE(rva_in_uninitialised_part(h, 0x31FF));
    EXPECT_TRUE(rva_in_uninitialised_part(h, 0x7000));
    EXPECT_FALSE(rva_in_uninitialised_part(h, 0x7800));
}

// Random tables, long and short, in and out of order, crowded so that
// sections overlap, with empty sections and raw data longer and shorter
// than VirtualSize, and tables in order: every RVA about every edge, and
// others, answered as the plain search answers. A table changed after the
// lookup was built is searched plainly.
TEST(SectionLookup, EveryRvaOfRandomTablesAsThePlainSearch) {
    std::mt19937 random(35);
    for (const std::size_t count : {1u, 15u, 16u, 17u, 64u, 1000u}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("count " + std::to_string(count) + ", round " + std::to_string(round));
            std::vector<IMAGE_SECTION_HEADER> sections;
            const std::uint32_t span = round % 2 == 0 ? 0x10000 : 0x1000000;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t sizes[] = {0, 1, 0x200, 0x1000, 0x3000, static_cast<std::uint32_t>(random() % 0x8000)};
                sections.push_back(section(static_cast<std::uint32_t>(random() % span) & ~0xFFu, sizes[random() % 6],
                                           sizes[random() % 6]));
            }
            if (round % 3 == 2) {
                // In order, one after another, some touching, some with gaps.
                std::uint64_t at = 0x1000;
                for (IMAGE_SECTION_HEADER& s : sections) {
                    s.VirtualAddress = static_cast<std::uint32_t>(at);
                    at += std::max(s.VirtualSize, s.SizeOfRawData) + (random() % 2 == 0 ? 0 : 0x1000);
                }
            }
            if (round % 4 == 1) sections.push_back(section(0xFFFFF000, 0xFFFFFFFF, 0xFFFFFFFF));  // to past 4 GiB
            const DecodedHeaders h = with_sections(sections);
            EXPECT_EQ(h.section_lookup.built, sections.size() >= SECTION_LOOKUP_MIN_SECTIONS);
            for (const IMAGE_SECTION_HEADER& s : sections) {
                for (const std::uint64_t edge : {std::uint64_t{s.VirtualAddress}, std::uint64_t{s.VirtualAddress} + s.VirtualSize,
                                                 std::uint64_t{s.VirtualAddress} + s.SizeOfRawData}) {
                    for (const std::uint64_t rva : {edge - 1, edge, edge + 1}) expect_as_plain(h, rva);
                }
            }
            for (int i = 0; i < 500; ++i) expect_as_plain(h, random() % (span + 0x10000));
            expect_as_plain(h, 0);
            expect_as_plain(h, ~std::uint64_t{0});
            DecodedHeaders changed = h;
            changed.sections.resize(changed.sections.size() / 2);
            for (int i = 0; i < 200; ++i) expect_as_plain(changed, random() % (span + 0x10000));
        }
    }
}

}  // namespace
