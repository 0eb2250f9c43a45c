/*
 * Tests which of its two views locate_nt_headers sets, where that view starts, and that a failure
 * writes neither. The cases build bytes from a TestImage, sometimes patch them, and hand them to
 * locate. That helper presets both views to a sentinel, makes the call on a heap copy and turns
 * the views into offsets through where, so that an untouched view, a null view and a real position
 * stay distinct. The test of null arguments calls the function directly.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "image/read/image.h"
#include "image/format/windows_names.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

const std::size_t E_LFANEW = DOS_HEADER_FIELDS[DOS_e_lfanew].offset[0];

// Only the address of this byte matters: it lies in no heap copy and is not null, so a view that
// still holds it was not written.
const std::uint8_t SENTINEL_BYTE = 0;
const NtHeadersView SENTINEL{&SENTINEL_BYTE, 1};
// Both markers are negative because a real offset into the buffer is 0 or more.
constexpr std::ptrdiff_t NULL_VIEW = -1;
constexpr std::ptrdiff_t UNTOUCHED = -2;

// Where a view points, as an offset into the buffer, so that results can be
// compared after the buffer is gone.
std::ptrdiff_t where(NtHeadersView view, const std::uint8_t* base, std::size_t size) {
    // The two markers are tested first, since the subtraction below is defined only for pointers
    // into the same buffer.
    if (view.data == SENTINEL.data) return UNTOUCHED;
    if (view.data == nullptr) return NULL_VIEW;
    const std::ptrdiff_t at = view.data - base;
    EXPECT_EQ(view.size, size - static_cast<std::size_t>(at)) << "a view reaches to the end of the buffer";
    return at;
}

// Each offset is a position in the buffer, NULL_VIEW or UNTOUCHED.
struct Located {
    int status;
    std::ptrdiff_t nt32;
    std::ptrdiff_t nt64;
};

// Locates in a heap copy of exactly the given size, so that a read past its
// end shows up under the address sanitizer.
Located locate(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    // size must not exceed bytes.size(), or the copy below reads past the vector. With size 0 the
    // pointer is still not null, so an empty file differs from no buffer.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
    ImageBuffer image{copy.get(), size, IMAGE_BLOCK};
    NtHeadersView nt32 = SENTINEL;
    NtHeadersView nt64 = SENTINEL;
    Located r{};
    r.status = locate_nt_headers(image_bytes(image), &nt32, &nt64);
    r.nt32 = where(nt32, copy.get(), size);
    r.nt64 = where(nt64, copy.get(), size);
    return r;
}

Located locate(const std::vector<std::uint8_t>& bytes) { return locate(bytes, bytes.size()); }

TEST(LocateNtHeaders, ChoosesTheLayoutFromMachineAlone) {
    struct Case {
        const char* name;
        TestImage image;
        bool expect_32;
    };
    // Each variant contradicts Machine in one respect, and the expected view still follows
    // Machine.
    TestImage x86_with_plus_magic = x86_test_image();
    x86_with_plus_magic.optional32.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    TestImage x64_with_pe32_magic = x64_test_image();
    x64_with_pe32_magic.optional64.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    TestImage x86_written_as_plus = x86_test_image();
    x86_written_as_plus.pe32_plus = true;
    TestImage x86_no_optional_header = x86_test_image();
    x86_no_optional_header.file_header.SizeOfOptionalHeader = 0;
    const Case cases[] = {
        {"x86", x86_test_image(), true},
        {"x64", x64_test_image(), false},
        {"x86 with the PE32+ magic", x86_with_plus_magic, true},
        {"x64 with the PE32 magic", x64_with_pe32_magic, false},
        {"x86 laid out as PE32+", x86_written_as_plus, true},
        {"x86 claiming no optional header", x86_no_optional_header, true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = build_image(c.image);
        const Located r = locate(bytes);
        ASSERT_EQ(r.status, STATUS_OK) << c.name;
        EXPECT_EQ(c.expect_32 ? r.nt32 : r.nt64, static_cast<std::ptrdiff_t>(c.image.e_lfanew)) << c.name;
        // The other view must have been set to null; one left at the sentinel would give UNTOUCHED
        // and fail here.
        EXPECT_EQ(c.expect_32 ? r.nt64 : r.nt32, NULL_VIEW) << c.name;
    }
}

TEST(LocateNtHeaders, FailuresLeaveBothViewsAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    // Starts from an image that is otherwise accepted, so that Machine alone causes the failure.
    TestImage arm64 = x64_test_image();
    arm64.file_header.Machine = 0xAA64;
    TestImage itanium = x64_test_image();
    itanium.file_header.Machine = 0x0200;
    TestImage no_machine = x86_test_image();
    no_machine.file_header.Machine = 0;
    TestImage no_mz = x86_test_image();
    no_mz.e_magic = 0x4D5A;  // "ZM"
    TestImage no_pe = x86_test_image();
    // Stored low byte first this is 'P', 'E', 1, 0: the letters are right, so the bytes after them
    // must be compared too.
    no_pe.signature = 0x00014550;
    TestImage lfanew_past_end = x86_test_image();
    lfanew_past_end.sections.clear();
    // e_lfanew equals the file size, so not one byte is left for the signature.
    lfanew_past_end.e_lfanew = 0x80;
    lfanew_past_end.total_size = 0x80;
    std::vector<std::uint8_t> lfanew_huge = build_image(x86_test_image());
    // The fourth byte is the most significant, which makes e_lfanew at least 0xFF000000.
    lfanew_huge[E_LFANEW + 3] = 0xFF;
    std::vector<std::uint8_t> lfanew_all_ones = build_image(x86_test_image());
    // A bounds check in 32 bits would wrap here: 0xFFFFFFFF + 24 gives 23, which looks as if it
    // were inside the file.
    for (int i = 0; i < 4; ++i) lfanew_all_ones[E_LFANEW + i] = 0xFF;
    std::vector<std::uint8_t> mz_only = {'M', 'Z'};
    std::vector<std::uint8_t> dos_header_short = build_image(x86_test_image());
    // The missing byte is the last one of e_lfanew, which ends the DOS header.
    dos_header_short.resize(DOS_HEADER_SIZE - 1);

    const Case cases[] = {
        {"ARM64", build_image(arm64), ERR_UNSUPPORTED_MACHINE},
        {"Itanium", build_image(itanium), ERR_UNSUPPORTED_MACHINE},
        {"machine 0", build_image(no_machine), ERR_UNSUPPORTED_MACHINE},
        {"no MZ", build_image(no_mz), ERR_NOT_AN_IMAGE},
        {"MZ without PE signature", build_image(no_pe), ERR_NOT_AN_IMAGE},
        {"e_lfanew at the end", build_image(lfanew_past_end), ERR_NOT_AN_IMAGE},
        {"e_lfanew far past the end", lfanew_huge, ERR_NOT_AN_IMAGE},
        {"e_lfanew all ones", lfanew_all_ones, ERR_NOT_AN_IMAGE},
        {"MZ alone", mz_only, ERR_NOT_AN_IMAGE},
        {"DOS header one byte short", dos_header_short, ERR_NOT_AN_IMAGE},
    };
    for (const Case& c : cases) {
        const Located r = locate(c.bytes);
        EXPECT_EQ(r.status, c.expected) << c.name;
        EXPECT_EQ(r.nt32, UNTOUCHED) << c.name;
        EXPECT_EQ(r.nt64, UNTOUCHED) << c.name;
    }
}

TEST(LocateNtHeaders, NoImageIsAnInvalidArgument) {
    NtHeadersView nt32 = SENTINEL;
    NtHeadersView nt64 = SENTINEL;
    EXPECT_EQ(locate_nt_headers(ByteView{nullptr, 0}, &nt32, &nt64), ERR_INVALID_ARGUMENT);
    const std::uint8_t byte = 0;
    // The bytes are present this time and one output is null. The views are not reset between the
    // calls, so the checks below cover both.
    EXPECT_EQ(locate_nt_headers(ByteView{&byte, 1}, nullptr, &nt64), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(nt32.data, SENTINEL.data);
    EXPECT_EQ(nt64.data, SENTINEL.data);
}

// The smallest real images put the NT headers inside the DOS header.
TEST(LocateNtHeaders, NtHeadersMayOverlapTheDosHeader) {
    TestImage t = x86_test_image();
    // The signature then takes bytes 4 to 7, the file header 8 to 27, and the optional header
    // starts at 28.
    t.e_lfanew = 4;
    t.sections.clear();
    std::vector<std::uint8_t> bytes = build_image(t);
    // The builder wrote e_lfanew first; the optional header that starts at
    // 4 + 24 then put its SectionAlignment over it (0x3C = 28 + 32). Put the
    // value back, as such files have it.
    bytes[E_LFANEW] = 4;
    bytes[E_LFANEW + 1] = 0;
    bytes[E_LFANEW + 2] = 0;
    bytes[E_LFANEW + 3] = 0;
    const Located r = locate(bytes);
    ASSERT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.nt32, 4);
}

// Every prefix of an image: the headers are found exactly when the file
// holds the DOS header and a whole file header behind the signature.
TEST(LocateNtHeaders, TruncationAtEveryOffset) {
    for (const TestImage& t : {x86_test_image(), x64_test_image()}) {
        const std::vector<std::uint8_t> full = build_image(t);
        // The 4-byte signature and the 20-byte file header come before the optional header, so
        // with e_lfanew at 0x80 this would be 0x98. A cut exactly here succeeds with no byte of
        // the optional header left.
        const std::size_t needed = t.e_lfanew + NT_OPTIONAL_HEADER;
        for (std::size_t cut = 0; cut <= full.size(); ++cut) {
            const Located r = locate(full, cut);
            EXPECT_EQ(r.status, cut >= needed ? STATUS_OK : ERR_NOT_AN_IMAGE) << "cut at " << cut;
        }
    }
}

}  // namespace
