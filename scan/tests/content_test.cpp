// The content part: which bytes each digest covers (the whole file, each
// section's raw data up to the file's end, the overlay without the
// certificate table, the image but Authenticode's gaps), the entropies of
// known byte counts, the bound on sections, and a scan told to stop.
// The digests' own values are held to md5sum, sha256sum, pefile and the
// others in check_content.py.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/format/named_values.h"
#include "scan/record/content_digests.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

constexpr const char* EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

ScanRecord scan_content(const std::vector<std::uint8_t>& bytes, ScanSettings settings = {false, PART_CONTENT}) {
    return scanned(bytes, "content.exe", settings);
}

// The digest `algorithm` of bytes [from, to) of `bytes`.
std::string digest_of(const char* algorithm, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::string why;
    DigesterPtr d = make_digester(algorithm, &why);
    EXPECT_NE(d, nullptr) << why;
    if (d == nullptr) return "";
    digester_add(d.get(), bytes.data() + from, to - from);
    return digester_hex(d.get());
}

// The entropy of bytes [from, to) of `bytes` but those of [skip_from, skip_to).
double entropy_of(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to, std::size_t skip_from = 0,
                  std::size_t skip_to = 0) {
    std::uint64_t counts[256] = {};
    for (std::size_t i = from; i < to; ++i) {
        if (i < skip_from || i >= skip_to) ++counts[bytes[i]];
    }
    return entropy_of_counts(counts);
}

// `n` bytes of a simple generator, each value about as often as the next
// but in no order (unlike every_value).
std::vector<std::uint8_t> scrambled(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> (24 + seed % 5));  // the high values rarer
    }
    return v;
}

// Bytes whose values are 0..255 in turn, `n` of them.
std::vector<std::uint8_t> every_value(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

}  // namespace

// The whole file's digests are those of all its bytes; its entropy is that
// of their counts, known here for a few shapes.
TEST(Content, TheFilesDigestsCoverEveryByte) {
    TestImage t = x64_test_image();
    t.blobs.push_back({0x200, every_value(0x200)});  // the .text section's raw data
    t.blobs.push_back({0x400, every_value(0x100)});  // an overlay
    const std::vector<std::uint8_t> bytes = build_image(t);
    const ScanRecord r = scan_content(bytes);
    ASSERT_TRUE(r.content.computed) << r.content.reason;
    EXPECT_EQ(r.content.md5, digest_of("MD5", bytes, 0, bytes.size()));
    EXPECT_EQ(r.content.sha1, digest_of("SHA1", bytes, 0, bytes.size()));
    EXPECT_EQ(r.content.sha256, digest_of("SHA256", bytes, 0, bytes.size()));
    ASSERT_EQ(r.content.sections.size(), 1u);
    const ContentStretch& text = r.content.sections[0];
    EXPECT_EQ(text.offset, 0x200u);
    EXPECT_EQ(text.size, 0x200u);
    EXPECT_EQ(text.md5, digest_of("MD5", bytes, 0x200, 0x400));
    EXPECT_EQ(text.sha256, digest_of("SHA256", bytes, 0x200, 0x400));
    EXPECT_DOUBLE_EQ(text.entropy, 8.0);  // every value twice
    ASSERT_TRUE(r.content.has_overlay);
    EXPECT_EQ(r.content.overlay.offset, 0x400u);
    EXPECT_EQ(r.content.overlay.size, 0x100u);
    EXPECT_EQ(r.content.overlay.sha256, digest_of("SHA256", bytes, 0x400, 0x500));
    EXPECT_DOUBLE_EQ(r.content.overlay.entropy, 8.0);

    // A section that holds whole pieces of the read (of 1 MiB) and parts of
    // others: its counts are those of its own bytes all the same.
    TestImage large = x64_test_image();
    large.sections[0].SizeOfRawData = 0x300000;
    large.blobs = {{0x200, every_value(0x300000)}};
    const std::vector<std::uint8_t> large_bytes = build_image(large);
    const ScanRecord l = scan_content(large_bytes);
    ASSERT_TRUE(l.content.computed) << l.content.reason;
    EXPECT_NEAR(l.content.sections[0].entropy, 8.0, 1e-9);
    EXPECT_EQ(l.content.sections[0].sha256, digest_of("SHA256", large_bytes, 0x200, 0x300200));
    EXPECT_LT(l.content.entropy, 8.0);  // the headers' zeros

    std::uint64_t counts[256] = {};
    EXPECT_EQ(entropy_of_counts(counts), 0.0);
    counts[7] = 1000;
    EXPECT_EQ(entropy_of_counts(counts), 0.0);
    counts[9] = 1000;
    EXPECT_NEAR(entropy_of_counts(counts), 1.0, 1e-12);
    counts[10] = counts[11] = 2000;  // probabilities 1/6, 1/6, 1/3, 1/3
    EXPECT_NEAR(entropy_of_counts(counts), 1.9182958340544896, 1e-12);
    for (std::uint64_t& c : counts) c = 0x123456789;
    EXPECT_NEAR(entropy_of_counts(counts), 8.0, 1e-12);
}

// The byte counts of each stretch, where sections overlap each other and
// the pieces of the read (1 MiB), and the overlay has the certificate
// table in its middle: each entropy is that of its own bytes, every byte
// counted once for the file.
TEST(Content, EntropiesOfStretchesThatOverlap) {
    TestImage t = x64_test_image();
    t.data_directories.resize(16);
    IMAGE_SECTION_HEADER second = t.sections[0];
    t.sections[0].SizeOfRawData = 0x100000;  // [0x200, 0x100200)
    second.VirtualAddress = 0x200000;
    second.PointerToRawData = 0x80000;
    second.SizeOfRawData = 0x100000;  // [0x80000, 0x180000), over the first piece's end
    IMAGE_SECTION_HEADER inner = second;
    inner.VirtualAddress = 0x300000;
    inner.PointerToRawData = 0xFFE00;
    inner.SizeOfRawData = 0x400;  // within both, across the first piece's end
    t.sections = {t.sections[0], second, inner};
    t.file_header.NumberOfSections = 3;
    t.blobs.push_back({0x200, scrambled(0x180000 - 0x200, 1)});
    t.blobs.push_back({0x180000, scrambled(0x80, 2)});
    std::vector<std::uint8_t> table(0x100, 0xAB);
    table[0] = 0x00;
    table[1] = 0x01;  // dwLength 0x100
    t.data_directories[PE_DIRECTORY_SECURITY] = {0x180080, 0x100};
    t.blobs.push_back({0x180080, table});
    t.blobs.push_back({0x180180, every_value(0x80)});
    const std::vector<std::uint8_t> bytes = build_image(t);
    ASSERT_EQ(bytes.size(), 0x180200u);
    const ScanRecord r = scan_content(bytes);
    ASSERT_TRUE(r.content.computed) << r.content.reason;
    EXPECT_DOUBLE_EQ(r.content.entropy, entropy_of(bytes, 0, bytes.size()));
    ASSERT_EQ(r.content.sections.size(), 3u);
    EXPECT_DOUBLE_EQ(r.content.sections[0].entropy, entropy_of(bytes, 0x200, 0x100200));
    EXPECT_DOUBLE_EQ(r.content.sections[1].entropy, entropy_of(bytes, 0x80000, 0x180000));
    EXPECT_DOUBLE_EQ(r.content.sections[2].entropy, entropy_of(bytes, 0xFFE00, 0x100200));
    EXPECT_EQ(r.content.sections[2].md5, digest_of("MD5", bytes, 0xFFE00, 0x100200));
    ASSERT_TRUE(r.content.has_overlay);
    EXPECT_EQ(r.content.overlay.offset, 0x180000u);
    EXPECT_EQ(r.content.overlay.size, 0x100u);
    EXPECT_DOUBLE_EQ(r.content.overlay.entropy, entropy_of(bytes, 0x180000, 0x180200, 0x180080, 0x180180));
    EXPECT_NE(r.content.overlay.entropy, entropy_of(bytes, 0x180000, 0x180200));
}

// Without the fuzzy hashes, each is null with its reason, and every digest
// and entropy is what it is with them.
TEST(Content, TheFuzzyHashesLeftOutOnRequest) {
    TestImage t = x64_test_image();
    t.blobs.push_back({0x200, scrambled(0x4000, 3)});
    t.sections[0].SizeOfRawData = 0x4000;
    const std::vector<std::uint8_t> bytes = build_image(t);
    ScanSettings without{false, PART_CONTENT};
    without.fuzzy_hashes = false;
    const ScanRecord w = scan_content(bytes, without);
    const ScanRecord f = scan_content(bytes);
    ASSERT_TRUE(w.content.computed) << w.content.reason;
    EXPECT_EQ(w.content.ssdeep, "");
    EXPECT_EQ(w.content.tlsh, "");
    EXPECT_EQ(w.content.ssdeep_reason, "not asked for (--no-fuzzy-hashes)");
    EXPECT_EQ(w.content.tlsh_reason, "not asked for (--no-fuzzy-hashes)");
    EXPECT_NE(f.content.ssdeep_reason, w.content.ssdeep_reason);
    EXPECT_EQ(w.content.md5, f.content.md5);
    EXPECT_EQ(w.content.authentihash, f.content.authentihash);
    EXPECT_EQ(w.content.entropy, f.content.entropy);
    ASSERT_EQ(w.content.sections.size(), 1u);
    EXPECT_EQ(w.content.sections[0].sha256, f.content.sections[0].sha256);
    const std::string json = json_line(w);
    EXPECT_NE(json.find("\"ssdeep\":null,\"ssdeep_reason\":\"not asked for (--no-fuzzy-hashes)\",\"tlsh\":null"),
              std::string::npos)
        << json;
}

// A section's raw data is cut at the end of the file, one that starts past
// it or has no raw data covers no byte, and a file whose sections reach
// its end has no overlay (null in JSON).
TEST(Content, SectionsAtTheEdgesOfTheFile) {
    TestImage t = x64_test_image();
    t.file_header.NumberOfSections = 4;
    IMAGE_SECTION_HEADER past = t.sections[0];
    past.VirtualAddress = 0x2000;
    past.PointerToRawData = 0x400;
    past.SizeOfRawData = 0x1000;  // runs 0xE00 bytes past the end
    IMAGE_SECTION_HEADER empty = past;
    empty.VirtualAddress = 0x3000;
    empty.PointerToRawData = 0;
    empty.SizeOfRawData = 0;  // an uninitialised-data section
    IMAGE_SECTION_HEADER beyond = past;
    beyond.VirtualAddress = 0x4000;
    beyond.PointerToRawData = 0x10000;  // wholly past the end
    beyond.SizeOfRawData = 0x200;
    t.sections = {t.sections[0], past, empty, beyond};
    t.blobs.push_back({0x400, every_value(0x180)});
    t.total_size = 0x600;
    const std::vector<std::uint8_t> bytes = build_image(t);
    ASSERT_EQ(bytes.size(), 0x600u);
    const ScanRecord r = scan_content(bytes);
    ASSERT_TRUE(r.content.computed) << r.content.reason;
    ASSERT_EQ(r.content.sections.size(), 4u);
    const ContentStretch& cut = r.content.sections[1];
    EXPECT_EQ(cut.offset, 0x400u);
    EXPECT_EQ(cut.size, 0x200u);
    EXPECT_EQ(cut.md5, digest_of("MD5", bytes, 0x400, 0x600));
    EXPECT_EQ(cut.sha256, digest_of("SHA256", bytes, 0x400, 0x600));
    for (std::size_t i : {2u, 3u}) {
        const ContentStretch& none = r.content.sections[i];
        EXPECT_EQ(none.size, 0u) << i;
        EXPECT_EQ(none.md5, EMPTY_MD5) << i;
        EXPECT_EQ(none.sha256, EMPTY_SHA256) << i;
        EXPECT_EQ(none.entropy, 0.0) << i;
    }
    EXPECT_EQ(r.content.sections[3].offset, 0x600u);  // where the file ends
    EXPECT_FALSE(r.content.has_overlay);
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"size\":0,\"md5\":\"d41d8cd98f00b204e9800998ecf8427e\""), std::string::npos) << json;
    EXPECT_NE(json.find("],\"sections_reason\":null,\"overlay\":null}"), std::string::npos) << json;
}

// The Authenticode digest leaves out the CheckSum field, the SECURITY entry
// and the certificate table, and only those: the image with a certificate
// table appended has the digest of the image without it, while a byte
// changed anywhere else changes it.
TEST(Content, TheAuthentihashLeavesOutAuthenticodesGaps) {
    TestImage t = x64_test_image();
    t.data_directories.resize(16);
    t.blobs.push_back({0x200, every_value(0x200)});
    const ScanRecord plain = scan_content(build_image(t));
    ASSERT_TRUE(plain.content.computed) << plain.content.reason;

    TestImage signed_one = t;
    signed_one.optional64.CheckSum = 0x12345678;
    signed_one.data_directories[PE_DIRECTORY_SECURITY] = {0x400, 0x100};
    std::vector<std::uint8_t> table(0x100, 0xAB);
    table[0] = 0x00;
    table[1] = 0x01;  // dwLength 0x100
    signed_one.blobs.push_back({0x400, table});
    const ScanRecord s = scan_content(build_image(signed_one));
    ASSERT_TRUE(s.content.computed) << s.content.reason;
    EXPECT_NE(s.content.sha256, plain.content.sha256);
    EXPECT_EQ(s.content.authentihash, plain.content.authentihash);
    EXPECT_FALSE(s.content.has_overlay);  // the table alone follows the sections

    TestImage changed = t;
    changed.optional64.MajorImageVersion = 1;
    EXPECT_NE(scan_content(build_image(changed)).content.authentihash, plain.content.authentihash);
    // The bytes after the certificate table are digested, and are the overlay.
    signed_one.blobs.push_back({0x500, every_value(0x10)});
    const ScanRecord after = scan_content(build_image(signed_one));
    EXPECT_NE(after.content.authentihash, plain.content.authentihash);
    ASSERT_TRUE(after.content.has_overlay);
    EXPECT_EQ(after.content.overlay.offset, 0x400u);
    EXPECT_EQ(after.content.overlay.size, 0x10u);
    const std::vector<std::uint8_t> bytes = build_image(signed_one);
    EXPECT_EQ(after.content.overlay.sha256, digest_of("SHA256", bytes, 0x500, 0x510));
}

// More sections than the bound: the first of them, and the reason.
TEST(Content, SectionsPastTheBoundAreCutWithAReason) {
    TestImage t = x64_test_image();
    t.optional64.SizeOfHeaders = 0x2000;
    t.sections.assign(MAX_CONTENT_SECTIONS + 4, t.sections[0]);
    for (std::size_t i = 0; i < t.sections.size(); ++i) {
        t.sections[i].VirtualAddress = static_cast<std::uint32_t>(0x1000 * (i + 1));
        t.sections[i].PointerToRawData = 0x2000;
    }
    t.file_header.NumberOfSections = static_cast<std::uint16_t>(t.sections.size());
    const ScanRecord r = scan_content(build_image(t));
    ASSERT_TRUE(r.content.computed) << r.content.reason;
    EXPECT_EQ(r.content.sections.size(), MAX_CONTENT_SECTIONS);
    EXPECT_EQ(r.content.sections_reason, "the first 96 of 100 sections");
    EXPECT_EQ(r.content.sections.back().md5, r.content.sections.front().md5);
}

// A scan told to stop gives the whole-file read up, and the part says so
// while the rest of the record stands; the checksum, asked with it, shares
// the one read.
TEST(Content, AStoppedScanSaysSoAndTheChecksumSharesTheRead) {
    TestImage t = x64_test_image();
    const std::vector<std::uint8_t> bytes = build_image(t);
    volatile std::sig_atomic_t stop = 1;
    ScanSettings settings{false, PART_CONTENT | PART_HEADERS};
    settings.stop = &stop;
    const ScanRecord r = scan_content(bytes, settings);
    EXPECT_FALSE(r.content.computed);
    EXPECT_EQ(r.content.reason, "the file cannot be read whole for its digests: the scan was stopped first");
    EXPECT_EQ(r.sections.size(), 1u);
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"content\":null,\"content_reason\":\"the file cannot be read whole for its digests: the "
                        "scan was stopped first\""),
              std::string::npos)
        << json;

    const ScanRecord both = scan_content(bytes, ScanSettings{true, PART_CONTENT});
    EXPECT_TRUE(both.has_checksum);
    EXPECT_TRUE(both.content.computed);
    EXPECT_EQ(both.content.md5, digest_of("MD5", bytes, 0, bytes.size()));
}
