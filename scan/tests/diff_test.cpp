// Two builds compared (--diff), on crafted images and trees.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/format/named_values.h"
#include "scan/diff/diff.h"
#include "testkit/capture.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"
#include "testkit/process_usage.h"

using namespace velmo;

namespace {

// A difference as the text form writes it, without the padding.
std::vector<std::string> fields(const std::vector<FieldDifference>& diffs) {
    // Each difference becomes one string, in the order compare_records gave them, so the tests
    // below check that order as well as the content.
    std::vector<std::string> names;
    for (const FieldDifference& d : diffs) {
        std::string line = d.field + " " + d.a + " -> " + d.b;
        for (const std::string& name : d.added) line += " +" + name;
        for (const std::string& name : d.removed) line += " -" + name;
        // The colon and the reason come only when there is a reason, so a plain field ends at its
        // new value.
        if (!d.reason.empty()) line += ": " + d.reason;
        names.push_back(line);
    }
    return names;
}

// Starts from text_section() and replaces the name, the address and the flags; the remaining
// header values stay those of the text section, so two sections made here differ in these three
// alone.
IMAGE_SECTION_HEADER section(const char* name, std::uint32_t address, std::uint32_t characteristics) {
    IMAGE_SECTION_HEADER s = text_section();
    s.Name = 0;
    // The name is packed into a 64-bit integer with its first character in the lowest byte, as the
    // header's eight name bytes lie in a little-endian file: ".data" gives 0x617461642E. A name
    // may have at most eight characters, since a ninth would need a shift by 64.
    for (int i = 0; name[i] != '\0'; ++i) s.Name |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    s.VirtualAddress = address;
    s.Characteristics = characteristics;
    return s;
}

TestImage with_sections(std::vector<IMAGE_SECTION_HEADER> sections) {
    TestImage image = x64_test_image();
    // The count in the file header has to agree with the vector, and it is taken before the next
    // line moves the vector away.
    image.file_header.NumberOfSections = static_cast<std::uint16_t>(sections.size());
    image.sections = std::move(sections);
    return image;
}

using Names = std::vector<std::string>;

TEST(Diff, NamesEveryFieldThatDiffersAsTheTextFormShowsItAndLeavesOutTheIgnored) {
    const TestImage base = x64_test_image();
    TestImage rebuilt = base;  // the usual rebuild: a new stamp and checksum
    // A minute more: 0x6553f100 + 0x3c = 0x6553f13c, which the text form shows as 22:13:20 turning
    // into 22:14:20.
    rebuilt.file_header.TimeDateStamp += 60;
    rebuilt.optional64.CheckSum = 0x1234;
    TestImage relocated = base;
    // Entry 5, the base relocations, can be written only once the vector reaches that far.
    relocated.data_directories.resize(16);
    relocated.data_directories[5] = {0x3000, 0x10};
    TestImage low_entropy = base;  // 0x8160 -> 0x81c0, and the linker and machine changed
    // Clearing 0x20 takes 0x8160 to 0x8140, and setting 0x80 on the next line makes it 0x81c0: one
    // flag goes and one comes within a single field, so the comparison has to fill both its added
    // and its removed names.
    low_entropy.optional64.DllCharacteristics &= static_cast<std::uint16_t>(~PE_DLL_HIGH_ENTROPY_VA);
    low_entropy.optional64.DllCharacteristics |= PE_DLL_FORCE_INTEGRITY;
    low_entropy.optional64.MinorLinkerVersion = 40;
    // The machine is changed for its effect on a verdict too: cet_compat turns from false to n/a
    // when the code is no longer x86 or x64.
    low_entropy.file_header.Machine = 0xAA64;
    TestImage x86 = x86_test_image();
    // Twelve bytes of plain text, without the "MZ" an image starts with, so the scan gives an
    // error status instead of headers.
    std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    ScanRecord not_image{};
    scan_memory(ByteView{text.data(), text.size()}, &not_image);

    EXPECT_EQ(fields(compare_records(scanned(base), scanned(base), {})), Names{});
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(rebuilt), {})),
              (Names{"file_header.TimeDateStamp 0x6553f100 (2023-11-14T22:13:20Z) -> 0x6553f13c (2023-11-14T22:14:20Z)",
                     "optional_header.CheckSum 0x0 -> 0x1234"}));
    // A plain name is enough to ignore a field, whichever header it belongs to.
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(rebuilt), {"TimeDateStamp", "CheckSum"})), Names{});
    // A qualified name drops just that field; the stamp is still reported.
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(rebuilt), {"optional_header.CheckSum"})),
              Names{"file_header.TimeDateStamp 0x6553f100 (2023-11-14T22:13:20Z) -> 0x6553f13c (2023-11-14T22:14:20Z)"});
    // Flags with the names that came and went, names beside values, counts
    // and versions in decimal.
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(low_entropy), {"hardening.high_entropy_va",
                                                                            "force_integrity"})),
              (Names{"file_header.Machine 0x8664 (AMD64) -> 0xaa64 (ARM64)",
                     "optional_header.MinorLinkerVersion 36 (14.36) -> 40 (14.40)",
                     "optional_header.DllCharacteristics 0x8160 -> 0x81c0 +FORCE_INTEGRITY -HIGH_ENTROPY_VA",
                     "hardening.cet_compat false -> n/a: CET shadow stacks protect x86 and x64 code only"}));
    // Relocations make ASLR hold: the verdicts' changes come with the new reasons.
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(relocated), {})),
              (Names{"data_directories[5].VirtualAddress 0x0 -> 0x3000", "data_directories[5].Size 0x0 -> 0x10",
                     "hardening.aslr false -> true: DYNAMIC_BASE is set and there are 16 bytes of relocations"}));
    // The plain names "Size" and "VirtualAddress" reach the fields inside data_directories[5]
    // without its index being given.
    EXPECT_EQ(fields(compare_records(scanned(base), scanned(relocated), {"Size", "VirtualAddress", "aslr"})),
              Names{});
    // The two layouts differ in many more fields, so this only looks for the layout's own line
    // among them.
    const Names layouts = fields(compare_records(scanned(x86), scanned(base), {}));
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), "optional_header.layout PE32 -> PE32+"), layouts.end());
    // When one side could not be scanned as an image, the difference in status comes first.
    EXPECT_EQ(fields(compare_records(scanned(base), not_image, {}))[0], "status ok -> ERR_NOT_AN_IMAGE");
}

// A section more in front of the others shifts no line: sections are
// matched by name, and among equal names by their order.
TEST(Diff, SectionsAreMatchedByName) {
    constexpr std::uint32_t CODE = PE_SCN_CNT_CODE | PE_SCN_MEM_EXECUTE | PE_SCN_MEM_READ;
    constexpr std::uint32_t DATA = PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE;
    // Two sections share the name .data, so the second one has to be told apart by its order, as
    // .data#2.
    const TestImage before = with_sections({section(".text", 0x1000, CODE), section(".data", 0x2000, DATA),
                                            section(".data", 0x3000, DATA), section(".reloc", 0x4000, DATA)});
    // Against the list before, .pdata is new and in front, .reloc is gone, and the second .data
    // gains MEM_EXECUTE: 0xc0000040 | 0x20000000 = 0xe0000040. Matching by position would instead
    // pair .text with .pdata and report every section after it.
    const TestImage after = with_sections({section(".pdata", 0x1000, DATA), section(".text", 0x1000, CODE),
                                           section(".data", 0x2000, DATA), section(".data", 0x3000, DATA | PE_SCN_MEM_EXECUTE)});
    // The verdict comes before the sections; of those, the ones of the first image are listed in
    // order, then the ones found only in the second.
    EXPECT_EQ(fields(compare_records(scanned(before), scanned(after), {"NumberOfSections"})),
              (Names{"hardening.no_writable_executable_sections true -> false: writable and executable: .data",
                     "sections[.data#2].Characteristics 0xc0000040 -> 0xe0000040 +MEM_EXECUTE",
                     "sections[.reloc] present -> absent", "sections[.pdata] absent -> present"}));
    // A section's bare name, such as sections[.reloc], ignores its being present or absent, while
    // "Characteristics" ignores that field in whichever section it differs.
    EXPECT_EQ(fields(compare_records(scanned(before), scanned(after),
                                     {"NumberOfSections", "sections[.reloc]", "sections[.pdata]", "Characteristics",
                                      "no_writable_executable_sections"})),
              Names{});
}

IMAGE_SECTION_HEADER named(std::uint64_t name, std::uint32_t address) {
    IMAGE_SECTION_HEADER s = section("", address, PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ);
    s.Name = name;
    return s;
}

// A Name of up to eight bytes, the first at the lowest address, zeros after.
template <std::size_t N>
constexpr std::uint64_t name_of(const char (&bytes)[N]) {
    static_assert(N <= 9);
    std::uint64_t name = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) name |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return name;
}

// Names that the loader reads alike (alike up to a NUL), that are alike,
// that are empty, and that look like another's label: a file compared with
// itself never differs, and every section has a label of its own.
TEST(Diff, EverySectionIsPairedWithItselfAndLabelledOnce) {
    const std::vector<std::uint64_t> names = {
        name_of(".a\0x"),  name_of(".a\0y"),    name_of(".a"),     name_of(".a\0\0\0\0\0z"),
        name_of(".data"),  name_of(".data"),    name_of(".data#2"), name_of(".data"),
        0,                 0,                   name_of("\0\0\0\0\0\0\0\x01"), name_of("a\\x00b"),
        name_of("a\0b"),   name_of("new\nline"), name_of("\x85\xff#\t\x7f"),
    };
    std::vector<IMAGE_SECTION_HEADER> sections;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sections.push_back(named(names[i], static_cast<std::uint32_t>(0x1000 * (i + 1))));
    }
    const TestImage image = with_sections(sections);
    EXPECT_EQ(fields(compare_records(scanned(image), scanned(image), {})), Names{});

    // Each section moved: one line per section, under its own label.
    TestImage moved = image;
    for (IMAGE_SECTION_HEADER& s : moved.sections) s.VirtualAddress += 0x100;
    const Names labels = fields(compare_records(scanned(image), scanned(moved), {}));
    Names expected;
    const char* const shown[] = {".a\\x00x", ".a\\x00y", ".a", ".a\\x00\\x00\\x00\\x00\\x00z", ".data", ".data#2",
                                 ".data\\x232", ".data#3", "", "#2", "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x01",
                                 "a\\x5cx00b", "a\\x00b", "new\\x0aline", "\\x85\xC3\xBF\\x23\\x09\\x7f"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        char values[64];
        const unsigned address = 0x1000 * static_cast<unsigned>(i + 1);
        std::snprintf(values, sizeof values, " 0x%x -> 0x%x", address, address + 0x100);
        expected.push_back(std::string("sections[") + shown[i] + "].VirtualAddress" + values);
    }
    EXPECT_EQ(labels, expected);
    // The labels are what --ignore takes.
    for (const std::string& line : labels) {
        const std::string field = line.substr(0, line.find(' '));
        EXPECT_TRUE(diff_field_known(field)) << field;
        Names rest = labels;
        rest.erase(std::find(rest.begin(), rest.end(), line));
        EXPECT_EQ(fields(compare_records(scanned(image), scanned(moved), {field})), rest) << field;
    }

    // Sections alike up to a NUL, in another order, are paired by all
    // their bytes: only the one whose bytes after the NUL changed is
    // absent on one side and present on the other.
    TestImage reordered = image;
    std::swap(reordered.sections[0], reordered.sections[1]);
    reordered.sections[3].Name = name_of(".a\0\0\0\0\0w");
    EXPECT_EQ(fields(compare_records(scanned(image), scanned(reordered), {})),
              (Names{"sections[.a\\x00\\x00\\x00\\x00\\x00z] present -> absent",
                     "sections[.a\\x00\\x00\\x00\\x00\\x00w] absent -> present"}));
}

// --ignore takes the names the comparison gives, plain or qualified, and
// nothing else.
TEST(Diff, IgnoredFieldsMustBeFieldsItCompares) {
    for (const char* known : {"TimeDateStamp", "file_header.TimeDateStamp", "CheckSum", "optional_header.CheckSum",
                              "Name", "sections[.text].Name", "sections[.data#2].VirtualSize", "sections[.rsrc]",
                              "sections[a.b].SizeOfRawData", "data_directories[5].Size", "status", "reason",
                              "layout", "optional_header.layout", "e_lfanew", "aslr", "hardening.aslr",
                              "file_size", "checksum.computed", "content.sha256"}) {
        EXPECT_TRUE(diff_field_known(known)) << known;
    }
    for (const char* unknown : {"Bogus", "", "file_header.CheckSum", "sections[.text].Bogus", "sections[.text.Name",
                                "data_directories[x].Size", "timedatestamp", "data_directories[1].Name",
                                "hardening.Bogus", "computed", "sha256"}) {
        EXPECT_FALSE(diff_field_known(unknown)) << unknown;
    }
    EXPECT_NE(diff_field_names().find("TimeDateStamp, PointerToSymbolTable"), std::string::npos);
}

std::string diff_of(const std::string& a, const std::string& b, OutputForm form, int* status,
                    std::vector<std::string> ignored = {}, bool read_output = true, DiffOptions options = {}) {
    options.form = form;
    options.a = a;
    options.b = b;
    options.ignored = std::move(ignored);
    const std::string out_path = scratch_dir() + "/diff.out";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen((scratch_dir() + "/diff.err").c_str(), "wb");
    *status = run_diff(options, out, err);
    std::fclose(out);
    std::fclose(err);
    if (!read_output) return "";
    const std::string text = read_text_file(out_path);
    EXPECT_EQ(form_problem(form, text), "") << text;
    return text;
}

TEST(Diff, TreesAreMatchedByRelativePath) {
    const std::filesystem::path one = std::filesystem::path(scratch_dir()) / "one";
    const std::filesystem::path two = std::filesystem::path(scratch_dir()) / "two";
    TestImage rebuilt = x64_test_image();
    rebuilt.file_header.TimeDateStamp += 1;
    ASSERT_TRUE(write_image(one / "same.exe", x86_test_image()));
    ASSERT_TRUE(write_image(two / "same.exe", x86_test_image()));
    ASSERT_TRUE(write_image(one / "sub" / "app.exe", x64_test_image()));
    ASSERT_TRUE(write_image(two / "sub" / "app.exe", rebuilt));
    ASSERT_TRUE(write_image(one / "gone.dll", x86_test_image()));
    ASSERT_TRUE(write_image(two / "new.dll", x86_test_image()));
    int status = -1;
    const std::string a = one.string(), b = two.string();
    const std::string jsonl = diff_of(a, b, FORM_JSONL, &status);
    // As JSON writes them (Windows' folders have '\\').
    const auto escaped = [](std::string text) {
        for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) text.insert(at, 1, '\\');
        return text;
    };
    const std::string ja = escaped(a), jb = escaped(b);
    EXPECT_EQ(status, 1);
    const std::string NO_FIELD = "\"field\":null,\"a_value\":null,\"b_value\":null,\"added\":[],\"removed\":[],\"reason\":null}\n";
    // The walk joins names with the separator the folder was written with.
#ifdef _WIN32
    const std::string sep = escaped("\\");
#else
    const std::string sep = "/";
#endif
    EXPECT_EQ(jsonl,
              "{\"a\":\"" + ja + sep + "gone.dll\",\"b\":null,\"state\":\"only_in_a\"," + NO_FIELD +
              "{\"a\":null,\"b\":\"" + jb + sep + "new.dll\",\"state\":\"only_in_b\"," + NO_FIELD +
              "{\"a\":\"" + ja + sep + "same.exe\",\"b\":\"" + jb + sep + "same.exe\",\"state\":\"same\"," + NO_FIELD +
              "{\"a\":\"" + ja + sep + "sub" + sep + "app.exe\",\"b\":\"" + jb + sep + "sub" + sep +
                  "app.exe\",\"state\":\"different\",\"field\":\"file_header.TimeDateStamp\","
                  "\"a_value\":1700000000,\"b_value\":1700000001,\"added\":[],\"removed\":[],\"reason\":null}\n")
        << jsonl;
    // The same trees but for the stamp: nothing differs once it is ignored.
    std::filesystem::remove(one / "gone.dll");
    std::filesystem::remove(two / "new.dll");
    diff_of(a, b, FORM_TEXT, &status, {"TimeDateStamp"});
    EXPECT_EQ(status, 0);
    const std::string csv = diff_of(a, b, FORM_CSV, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(csv.find(",different,file_header.TimeDateStamp,1700000000,1700000001,,,\r\n"), std::string::npos) << csv;
    diff_of(a, (two / "same.exe").string(), FORM_TEXT, &status);
    EXPECT_EQ(status, 2);  // a tree against a file
}

#ifndef _WIN32
// The text form is for people: a path's newline forges no line of its own.
TEST(Diff, TheTextFormQuotesPathsAsPeopleReadThem) {
    const std::filesystem::path one = std::filesystem::path(scratch_dir()) / "quoted-one";
    const std::filesystem::path two = std::filesystem::path(scratch_dir()) / "quoted-two";
    TestImage rebuilt = x64_test_image();
    rebuilt.file_header.TimeDateStamp += 1;
    ASSERT_TRUE(write_image(one / "new\nline.exe", x64_test_image()));
    ASSERT_TRUE(write_image(two / "new\nline.exe", rebuilt));
    ASSERT_TRUE(write_image(one / "gone\n.exe", x64_test_image()));
    int status = -1;
    const std::string text = diff_of(one.string(), two.string(), FORM_TEXT, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "only in the first: '" + one.string() + "/gone'$'\\n''.exe'\n'" + one.string() +
                        "/new'$'\\n''line.exe' <> '" + two.string() + "/new'$'\\n''line.exe'\n"
                        "    file_header.TimeDateStamp                0x6553f100 (2023-11-14T22:13:20Z) -> 0x6553f101 "
                        "(2023-11-14T22:13:21Z)\n");
}
#endif

// Pairs are matched in the walk's order, name by name: a directory's files
// come where its name does, before names that its name is a prefix of
// ("a/x.exe" before "a-b.exe" and "a.exe"), on both sides alike.
TEST(Diff, TreesAreMatchedInTheWalksOrder) {
    const std::filesystem::path one = std::filesystem::path(scratch_dir()) / "order-one";
    const std::filesystem::path two = std::filesystem::path(scratch_dir()) / "order-two";
    TestImage rebuilt = x64_test_image();
    rebuilt.file_header.TimeDateStamp += 1;
    for (const std::filesystem::path& side : {one, two}) {
        // The conditional yields a temporary in either case, since one branch is a function's
        // result; binding it to a const reference keeps it alive to the end of the loop's body.
        const TestImage& changed = side == one ? x64_test_image() : rebuilt;
        ASSERT_TRUE(write_image(side / "a" / "x.exe", changed));
        ASSERT_TRUE(write_image(side / "a-b.exe", x86_test_image()));
        ASSERT_TRUE(write_image(side / "a.exe", changed));
        // Files are created in an order other than the expected one, so the result cannot come
        // from the order of creation.
        ASSERT_TRUE(write_image(side / "a" / "b" / "y.exe", x86_test_image()));
        ASSERT_TRUE(write_image(side / "b", x86_test_image()));
    }
    int status = -1;
    const std::string csv = diff_of(one.string(), two.string(), FORM_CSV, &status);
    EXPECT_EQ(status, 1);
    std::vector<std::string> states;
    // Starts past the CSV's heading line and goes from one "\r\n" to the next; the last line ends
    // in one too, which brings `at` to the size and stops the loop.
    for (std::size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2) {
        const std::string line = csv.substr(at, csv.find("\r\n", at) - at);
        // The columns begin with a, b and state, so the second comma ends b's path and the third
        // ends the state. This splitting relies on paths without commas and on each file being
        // present on both sides.
        const std::size_t b_end = line.find(',', line.find(',') + 1);
        const std::string b = line.substr(line.find(',') + 1, b_end - line.find(',') - 1);
        states.push_back(b.substr(two.string().size() + 1) + " " + line.substr(b_end + 1, line.find(',', b_end + 1) - b_end - 1));
    }
#ifdef _WIN32
    for (std::string& s : states) std::replace(s.begin(), s.end(), '\\', '/');
#endif
    // Comparing whole paths as strings would give another order: '-' (0x2D) and '.' (0x2E) sort
    // before '/' (0x2F), which would put a-b.exe and a.exe ahead of a/x.exe.
    EXPECT_EQ(states, (std::vector<std::string>{"a/b/y.exe same", "a/x.exe different", "a-b.exe same",
                                                "a.exe different", "b same"}))
        << csv;
}

#if defined(__linux__)
// Two trees are compared as they are walked: what the comparison holds does
// not grow with the number of files (trees of 2,000 and of 40,000 links
// to one image on each side).
TEST(Diff, MemoryStaysFlatAsTheTreesGrow) {
    if (built_with_sanitizers()) GTEST_SKIP() << "the sanitizers' quarantine of freed memory changes the figures";
    const std::filesystem::path image = std::filesystem::path(scratch_dir()) / "linked.exe";
    ASSERT_TRUE(write_image(image, x64_test_image()));
    // Makes sides "a" and "b" with a thousand files in each directory, so `files` should be a
    // multiple of 1000: 2000 gives two directories a side, 40000 gives forty.
    const auto trees = [&](const char* name, int files) {
        const std::filesystem::path root = std::filesystem::path(scratch_dir()) / name;
        for (const char* side : {"a", "b"}) {
            for (int d = 0; d < files / 1000; ++d) {
                const std::filesystem::path dir = root / side / ("d" + std::to_string(d));
                std::filesystem::create_directories(dir);
                // A file system allows some tens of thousands of links to one file.
                const std::filesystem::path first = dir / "f0.exe";
                // A fresh copy for each directory keeps the links to any one file at a thousand.
                std::filesystem::copy_file(image, first);
                for (int f = 1; f < 1000; ++f) std::filesystem::create_hard_link(first, dir / ("f" + std::to_string(f) + ".exe"));
            }
        }
        return root;
    };
    const std::filesystem::path small = trees("small-trees", 2000);
    const std::filesystem::path large = trees("large-trees", 40000);
    int status = -1;
    // The small trees must go first: VmHWM is the process's peak, which does not fall again, so
    // the large run can only show what it adds. The output is left unread to keep its text out of
    // that peak.
    diff_of((small / "a").string(), (small / "b").string(), FORM_JSONL, &status, {}, false);
    EXPECT_EQ(status, 0);
    const long after_small = process_status_kib("VmHWM");
    diff_of((large / "a").string(), (large / "b").string(), FORM_JSONL, &status, {}, false);
    EXPECT_EQ(status, 0);
    const long after_large = process_status_kib("VmHWM");
    // 4096 KiB over 38,000 pairs is about 110 bytes a pair, less than keeping the paths and
    // results of each would take.
    EXPECT_LT(after_large - after_small, 4096) << "KiB more at the peak for 38,000 more pairs";
    // Read only after the second measurement; by now diff.out holds the large run, with one line
    // for each of its 40,000 pairs.
    const std::string large_out = read_text_file(scratch_dir() + "/diff.out");
    EXPECT_EQ(std::count(large_out.begin(), large_out.end(), '\n'), 40000);
}
#endif

}  // namespace

// Two builds that differ in their bytes but not their headers: the sizes
// tell them apart, and the digests where the files are read whole.
TEST(Diff, ContentsThatDifferAreSaid) {
    const std::filesystem::path dir = std::filesystem::path(scratch_dir()) / "contents";
    const std::vector<std::uint8_t> image = build_image(x64_test_image());
    std::vector<std::uint8_t> patched = image;
    patched[0x200 + 16] ^= 0x90;  // a byte of .text's raw data
    std::vector<std::uint8_t> grown = image;
    grown.push_back(0);
    std::filesystem::create_directories(dir);
    const auto put = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    };
    const std::string a = put("a.exe", image), b = put("b.exe", patched), c = put("c.exe", grown);
    const std::string text_a = put("a.txt", {'a', 'b', 'c'}), text_b = put("b.txt", {'a', 'b', 'c', 'd'});
    int status = -1;
    // Without a digest, only the size can show it.
    diff_of(a, b, FORM_JSONL, &status);
    EXPECT_EQ(status, 0);
    std::string jsonl = diff_of(a, c, FORM_JSONL, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(jsonl.find("\"field\":\"file_size\",\"a_value\":1024,\"b_value\":1025,"), std::string::npos) << jsonl;
    diff_of(a, c, FORM_JSONL, &status, {"file_size"});
    EXPECT_EQ(status, 0);
    // Files that are no images differ by size too.
    jsonl = diff_of(text_a, text_b, FORM_JSONL, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(jsonl.find("\"field\":\"file_size\",\"a_value\":3,\"b_value\":4,"), std::string::npos) << jsonl;
    // --checksum reads them whole: the code byte shows.
    DiffOptions checksum;
    checksum.checksum = true;
    const std::string csv = diff_of(a, b, FORM_CSV, &status, {}, true, checksum);
    EXPECT_EQ(status, 1);
    EXPECT_NE(csv.find(",different,checksum.computed,"), std::string::npos) << csv;
    diff_of(a, a, FORM_CSV, &status, {}, true, checksum);
    EXPECT_EQ(status, 0);
    // The content part's SHA-256, where both records have it, in place of the checksum.
    HeaderWindow window{};
    ScanRecord ra{}, rb{};
    scan_file(a, &window, &ra, ScanSettings{true});
    scan_file(b, &window, &rb, ScanSettings{true});
    ra.content.computed = rb.content.computed = true;
    ra.content.sha256 = std::string(64, 'a');
    rb.content.sha256 = std::string(64, 'b');
    const std::vector<FieldDifference> diffs = compare_records(ra, rb, {});
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0].field, "content.sha256");
    EXPECT_EQ(diffs[0].b_json, "\"" + std::string(64, 'b') + "\"");
    rb.content.sha256 = ra.content.sha256;
    EXPECT_TRUE(compare_records(ra, rb, {}).empty());  // the digests agree: the checksum is not asked
}

#ifndef _WIN32
// -I leaves out of a diff of trees what it leaves out of a scan: the files
// of the walks that are no PE files; an image on one side still counts.
TEST(Diff, ImagesOnlyLeavesOtherFilesOutOfTrees) {
    const std::filesystem::path one = std::filesystem::path(scratch_dir()) / "io-one";
    const std::filesystem::path two = std::filesystem::path(scratch_dir()) / "io-two";
    ASSERT_TRUE(write_image(one / "app.exe", x64_test_image()));
    ASSERT_TRUE(write_image(two / "app.exe", x64_test_image()));
    std::filesystem::create_directories(two / "sub");
    { std::ofstream(one / "README.txt") << "one"; }
    { std::ofstream(two / "README.txt") << "the other"; }
    { std::ofstream(two / "sub" / "notes.txt") << "notes"; }
    int status = -1;
    DiffOptions images_only;
    images_only.images_only = true;
    EXPECT_EQ(diff_of(one.string(), two.string(), FORM_CSV, &status, {}, true, images_only),
              "a,b,state,field,a_value,b_value,added,removed,reason\r\n" + one.string() + "/app.exe," + two.string() +
                  "/app.exe,same,,,,,,\r\n");
    EXPECT_EQ(status, 0);
    const std::string all = diff_of(one.string(), two.string(), FORM_CSV, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(all.find("README.txt,different,file_size,3,9"), std::string::npos) << all;
    EXPECT_NE(all.find("notes.txt,only_in_b"), std::string::npos) << all;
    // An image on one side and none on the other is still a difference.
    ASSERT_TRUE(write_image(one / "sub" / "notes.txt", x86_test_image()));
    const std::string mixed = diff_of(one.string(), two.string(), FORM_CSV, &status, {}, true, images_only);
    EXPECT_EQ(status, 1);
    EXPECT_NE(mixed.find("notes.txt,different,status,ok,ERR_NOT_AN_IMAGE"), std::string::npos) << mixed;
}
#endif
