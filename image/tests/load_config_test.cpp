// The load configuration read through a FileReader as the linkers write it:
// by its own Size, cut at its section's raw data, the file and the read
// limit; and the stack cookie its SecurityCookie points to.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/decode.h"
#include "image/decode/load_config.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// Reads from a file held in memory.
bool read_memory(void* context, std::uint64_t offset, std::uint64_t size, ByteView* bytes, std::string* why) {
    const auto* file = static_cast<const std::vector<std::uint8_t>*>(context);
    if (offset > file->size() || size > file->size() - offset) {
        *why = "past the end";
        return false;
    }
    *bytes = ByteView{file->data() + offset, static_cast<std::size_t>(size)};
    return true;
}

struct Decoded {
    std::vector<std::uint8_t> bytes;
    DecodedHeaders headers;
    LoadConfig load_config;
};

void decode(const TestImage& t, Decoded* d) {
    d->bytes = build_image(t);
    decode_headers(memory_bytes(ByteView{d->bytes.data(), d->bytes.size()}), &d->headers);
    ASSERT_EQ(d->headers.status, STATUS_OK) << d->headers.reason;
    d->load_config.absent_because = "left from before";
    read_load_config(d->headers, FileReader{&d->bytes, read_memory}, &d->load_config);
}

// As the linker writes an x86 image: the LOAD_CONFIG entry's Size is 64
// whatever the structure holds, and the structure's own Size (72 with the
// SafeSEH fields, 92 with the guard fields, 192 in newer toolsets) says how
// far it reaches.
TEST(LoadConfig, AnX86OneIsReadByItsOwnSizeNotTheEntrys) {
    struct Case {
        std::uint32_t size;  // the structure's own Size
        std::uint32_t rva;   // where it lies in .rdata
        std::uint64_t bytes_read;
    };
    const Case cases[] = {
        {72, 0x2010, 72},
        {92, 0x2010, 92},
        {192, 0x2010, 192},
        {192, 0x2400 - 80, 80},         // the raw data ends 80 bytes into it: past SEHandlerCount
        {192, 0x2400 - 68, 68},         // ... 68 bytes into it: before SEHandlerCount
        {0xFFFFFFFF, 0x2010, 0x3F0},    // a Size past the raw data's end
        {2, 0x2010, 4},                 // a Size too small to hold itself: Size is read all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Size " + std::to_string(c.size) + " at " + hex_text(c.rva));
        TestImage t = x86_test_image();
        t.file_header.NumberOfSections = 2;
        t.sections.push_back(rdata_section());
        std::vector<std::uint8_t> bytes =
            load_config_bytes(LAYOUT_PE32, 192,
                              {{LC_SEHandlerTable, 0x402200}, {LC_SEHandlerCount, 7}, {LC_GuardFlags, 0x10500},
                               {LC_SecurityCookie, 0x402300}});
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(c.size >> (8 * i));
        bytes.resize(std::min<std::uint64_t>(bytes.size(), 0x2400 - c.rva));
        t.blobs.push_back({0x400 + (c.rva - 0x2000), bytes});
        t.data_directories.resize(16);
        t.data_directories[10] = {c.rva, 64};
        Decoded d;
        decode(t, &d);
        const LoadConfig& lc = d.load_config;
        ASSERT_TRUE(lc.present) << lc.absent_because;
        EXPECT_EQ(lc.size, c.size);
        EXPECT_EQ(lc.directory_size, 64u);
        EXPECT_EQ(lc.bytes_read, c.bytes_read);
        EXPECT_EQ(lc.has_se_handlers, c.bytes_read >= 72);
        EXPECT_EQ(lc.se_handler_count, c.bytes_read >= 72 ? 7u : 0u);
        EXPECT_EQ(lc.has_guard_flags, c.bytes_read >= 92);
        EXPECT_EQ(lc.guard_flags, c.bytes_read >= 92 ? 0x10500u : 0u);
        EXPECT_TRUE(lc.covered[LC_Size]);
        EXPECT_EQ(lc.covered[LC_SecurityCookie], c.bytes_read >= 64);
        EXPECT_EQ(lc.fields[LC_SecurityCookie], c.bytes_read >= 64 ? 0x402300u : 0u);
        EXPECT_EQ(lc.covered[LC_GuardAddressTakenIatEntryTable], c.bytes_read >= 108);
    }
}

// An entry may claim any size: what is read is bounded by the structure's
// own Size and LOAD_CONFIG_READ_LIMIT, wherever the section would allow more.
TEST(LoadConfig, AnEntryOfAnySizeIsReadNoFurtherThanTheLimit) {
    for (const std::uint64_t claimed : {std::uint64_t{160}, LOAD_CONFIG_READ_LIMIT, LOAD_CONFIG_READ_LIMIT + 1,
                                        std::uint64_t{13000}, std::uint64_t{0xFFFFFFFF}}) {
        for (const std::uint32_t own_size : {160u, 9000u}) {
            TestImage t = x64_test_image();
            t.file_header.NumberOfSections = 2;
            t.sections.push_back(rdata_section());
            t.sections.back().SizeOfRawData = 0x8000;
            t.sections.back().VirtualSize = 0x8000;
            t.total_size = 0x400 + 0x8000;
            t.blobs.push_back({0x410, load_config_bytes(LAYOUT_PE32_PLUS, own_size, {{LC_GuardFlags, 0x10500}})});
            t.data_directories.resize(16);
            t.data_directories[10] = {0x2010, static_cast<std::uint32_t>(claimed)};
            Decoded d;
            decode(t, &d);
            std::uint64_t offset = 0, available = 0;
            std::string why;
            ASSERT_TRUE(locate_load_config(d.headers, &offset, &available, &why)) << claimed << ": " << why;
            EXPECT_EQ(offset, 0x410u) << claimed;
            EXPECT_EQ(available, LOAD_CONFIG_READ_LIMIT) << claimed;
            const LoadConfig& lc = d.load_config;
            ASSERT_TRUE(lc.present) << lc.absent_because;
            EXPECT_EQ(lc.bytes_read, own_size < LOAD_CONFIG_READ_LIMIT ? own_size : LOAD_CONFIG_READ_LIMIT) << claimed;
            EXPECT_EQ(lc.directory_size, claimed);
            EXPECT_EQ(lc.guard_flags, 0x10500u) << claimed;
        }
    }
}

// Where there is none, or it cannot be reached, the reason says which.
TEST(LoadConfig, AbsentOnesSayWhy) {
    struct Case {
        const char* name;
        IMAGE_DATA_DIRECTORY entry;
        const char* reason;
    };
    const Case cases[] = {
        {"no entry", {0, 0}, "no LOAD_CONFIG directory entry"},
        {"an RVA of zero", {0, 64}, "no LOAD_CONFIG directory entry"},
        {"in no section", {0x9000, 64}, "the LOAD_CONFIG entry's RVA 0x9000 is in no section"},
        {"Size cut at the raw data's end", {0x2400 - 2, 64},
         "the load configuration's Size field is cut short: 2 of its bytes lie in the file and its section"},
    };
    for (const Case& c : cases) {
        TestImage t = x86_test_image();
        t.file_header.NumberOfSections = 2;
        t.sections.push_back(rdata_section());
        t.data_directories.resize(16);
        t.data_directories[10] = c.entry;
        Decoded d;
        decode(t, &d);
        EXPECT_FALSE(d.load_config.present) << c.name;
        EXPECT_EQ(d.load_config.absent_because, c.reason) << c.name;
    }
}

// The cookie lies at SecurityCookie less ImageBase, 4 bytes in PE32 and 8
// in PE32+; it must lie whole in its section's raw data.
TEST(LoadConfig, TheCookieIsReadWhereSecurityCookiePoints) {
    struct Case {
        bool pe32_plus;
        std::uint64_t address_rva;  // SecurityCookie less ImageBase; ~0 for an address below ImageBase
        bool read;
        std::uint64_t cookie;
        const char* why;
    };
    const Case cases[] = {
        {false, 0x2300, true, 0xBB40E64E, ""},
        {true, 0x2300, true, 0x00002B992DDFA232, ""},
        {false, 0x2400 - 4, true, 0x11223344, ""},  // its last bytes are the raw data's last
        {true, 0x2400 - 4, false, 0, "SecurityCookie 0x1400023fc lies at the end of its section's raw data or the file"},
        {false, ~std::uint64_t{0}, false, 0, "SecurityCookie 0x10 lies below ImageBase 0x400000"},
        {false, 0x9000, false, 0, "SecurityCookie's RVA 0x9000 is in no section"},
    };
    for (const Case& c : cases) {
        TestImage t = c.pe32_plus ? x64_test_image() : x86_test_image();
        if (c.pe32_plus) t.optional64.ImageBase = 0x140000000;
        const std::uint64_t base = c.pe32_plus ? t.optional64.ImageBase : t.optional32.ImageBase;
        ASSERT_EQ(base, c.pe32_plus ? 0x140000000u : 0x400000u);
        const std::uint64_t address = c.address_rva == ~std::uint64_t{0} ? 0x10 : base + c.address_rva;
        t.file_header.NumberOfSections = 2;
        t.sections.push_back(rdata_section());
        const Layout layout = c.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
        t.blobs.push_back({0x410, load_config_bytes(layout, 0x94, {{LC_SecurityCookie, address}})});
        if (c.read) {
            std::vector<std::uint8_t> cookie(c.pe32_plus ? 8 : 4);
            for (std::size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<std::uint8_t>(c.cookie >> (8 * i));
            t.blobs.push_back({0x400 + (c.address_rva - 0x2000), cookie});
        }
        t.data_directories.resize(16);
        t.data_directories[10] = {0x2010, 0x94};
        Decoded d;
        decode(t, &d);
        ASSERT_TRUE(d.load_config.present) << d.load_config.absent_because;
        std::uint64_t cookie = 0;
        std::string why;
        EXPECT_EQ(read_cookie(d.headers, d.load_config, FileReader{&d.bytes, read_memory}, &cookie, &why), c.read)
            << hex_text(address);
        EXPECT_EQ(cookie, c.cookie) << hex_text(address);
        EXPECT_EQ(why, c.why) << hex_text(address);
    }
}

}  // namespace
