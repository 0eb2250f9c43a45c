// The imports: the DLLs and their function counts, the delay-loaded ones
// apart, the imphash, and the bounds that hostile tables meet.

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/debug_info.h"
#include "image/decode/imports.h"
#include "image/decode/md5.h"
#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

ScanRecord with_imports(TestImage image, const std::vector<TestImport>& dlls,
                        const std::vector<TestImport>& delayed = {}) {
    add_import_directory(&image, dlls);
    if (!delayed.empty()) add_import_directory(&image, delayed, true, 0x5000, 0x1800);
    return scanned(build_image(image), "imports.exe", ScanSettings{false, PARTS_ALL});
}

// MD5 against the test suite of RFC 1321, and messages of "a"s about the
// edges of its padding (the length's 8 bytes just fit after 55, and not
// after 56; a whole block and one byte either side), worked out apart
// (md5sum), fed whole and in pieces.
TEST(Imports, Md5GivesTheDigestsOfRfc1321) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& [text, digest] : cases) {
        Md5 whole{};
        md5_start(&whole);
        md5_add(&whole, text.data(), text.size());
        EXPECT_EQ(md5_hex(&whole), digest) << text;
        Md5 pieces{};
        md5_start(&pieces);
        for (const char c : text) md5_add(&pieces, &c, 1);
        EXPECT_EQ(md5_hex(&pieces), digest) << text;
    }
}

// MD5 fed at once and in pieces of every size up to a block, against
// digests worked out apart (Python's hashlib) of bytes (i * 7 + 3) mod 256:
// lengths about each edge of MD5's padding (a message ending 55, 56 or 63
// bytes into a block) and one past the imphash's 64 KiB pieces.
TEST(Imports, Md5KnownAnswersAtOnceAndInPieces) {
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {{0, "d41d8cd98f00b204e9800998ecf8427e"},    {1, "8666683506aacd900bbd5a74ac4edf68"},
                 {55, "52c0e574e1198de5fe3f8f11440dcb1b"},   {56, "46c9907fc908ee68b1e7b8e71286a518"},
                 {57, "1c805dd236c35cab25fcb1bc73802c51"},   {63, "a62f6d59e837867693f042f5b8f5a236"},
                 {64, "7160b8fb5e9e4023d549c3971fbaeead"},   {65, "70bd662e7aefbda85a0f7244167b7897"},
                 {119, "e84905d4214f4d1ca56c2cdcc152b143"},  {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
                 {128, "10b2da1a82f16d99a81a7203fe9f02cb"},  {1000, "10046f077f2082ac19676b8079f1cb1a"},
                 {70001, "d804818c918e88ec78fba3cdf7af6791"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string bytes(c.length, '\0');
        for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        for (std::size_t piece : {c.length + 1, std::size_t{1}, std::size_t{13}, std::size_t{64}}) {
            Md5 m{};
            md5_start(&m);
            for (std::size_t at = 0; at < c.length; at += piece) {
                md5_add(&m, bytes.data() + at, std::min(piece, c.length - at));
            }
            EXPECT_EQ(md5_hex(&m), c.digest) << "in pieces of " << piece;
        }
    }
}

// The imphash of a list by names and by ordinal, in both layouts, against
// the MD5 of "kernel32.exitprocess,kernel32.getprocaddress,ws2_32.socket,
// ws2_32.ord999,msvcrt.printf,oleaut32.sysallocstring,foo.ord7" worked out
// apart (Python's hashlib): ordinals of ws2_32 and oleaut32 by their names
// where the list has them, others as ordN.
TEST(Imports, TheDllsTheirCountsAndTheImphash) {
    const std::vector<TestImport> dlls = {{"KERNEL32.dll", {"ExitProcess", "GetProcAddress"}},
                                          {"WS2_32.DLL", {"#23", "#999"}},
                                          {"msvcrt.dll", {"printf"}},
                                          {"OleAut32.dll", {"#2"}},
                                          {"foo.dll", {"#7"}}};
    for (const TestImage& base : {x86_test_image(), x64_test_image()}) {
        SCOPED_TRACE(base.pe32_plus ? "PE32+" : "PE32");
        const ScanRecord r = with_imports(base, dlls, {{"user32.dll", {"MessageBoxA", "#5"}}});
        ASSERT_EQ(r.status, STATUS_OK) << r.reason;
        const ImportList& list = r.imports.imports;
        ASSERT_TRUE(list.readable) << list.reason;
        EXPECT_EQ(list.reason, "");
        ASSERT_EQ(list.dlls.size(), 5u);
        EXPECT_EQ(list.dlls[0].name, "KERNEL32.dll");
        EXPECT_EQ(list.dlls[0].functions, 2u);
        EXPECT_EQ(list.dlls[1].by_ordinal, 2u);
        EXPECT_EQ(r.imports.imphash, "997d3f6d1f1e89c722d290100770aa9b");
        const ImportList& delayed = r.imports.delay_imports;
        ASSERT_EQ(delayed.dlls.size(), 1u);
        EXPECT_EQ(delayed.dlls[0].name, "user32.dll");
        EXPECT_EQ(delayed.dlls[0].functions, 2u);
        EXPECT_EQ(delayed.dlls[0].by_ordinal, 1u);
        const std::string json = json_line(r);
        // The builder puts the first thunk array after the descriptors and
        // their zeroed end, FirstThunk and OriginalFirstThunk on one array.
        const unsigned width = base.pe32_plus ? 8 : 4;
        const std::string first = std::to_string(0x3000 + 6 * 20);
        const std::string second = std::to_string(0x3000 + 6 * 20 + width);
        EXPECT_NE(json.find("\"imports\":{\"dlls\":[{\"name\":\"KERNEL32.dll\",\"functions\":2,\"by_ordinal\":0,"
                            "\"entries\":[{\"name\":\"ExitProcess\",\"hint\":0,\"iat_rva\":" + first +
                            "},{\"name\":\"GetProcAddress\",\"hint\":0,\"iat_rva\":" + second + "}]},"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"imphash\":\"997d3f6d1f1e89c722d290100770aa9b\",\"reason\":null,\"entries_reason\":null}"), std::string::npos);
        const std::string delayed_first = std::to_string(0x5000 + 2 * 32);
        const std::string delayed_second = std::to_string(0x5000 + 2 * 32 + width);
        EXPECT_NE(json.find("\"delay_imports\":{\"dlls\":[{\"name\":\"user32.dll\",\"functions\":2,\"by_ordinal\":1,"
                            "\"entries\":[{\"name\":\"MessageBoxA\",\"hint\":0,\"iat_rva\":" + delayed_first +
                            "},{\"ordinal\":5,\"iat_rva\":" + delayed_second + "}]}],\"reason\":null,\"entries_reason\":null}"),
                  std::string::npos)
            << json;
    }
}

// Imported names of every length about the eight-byte steps and the 64
// bytes first read of a name, in mixed case, up to the longest read (511
// bytes and its NUL), and one longer; then the last name ending at the
// file's last byte, and running past it without its NUL. The imphash is the
// MD5 of the text written out here.
TEST(Imports, TheImphashOfNamesOfEveryLengthAndAtTheFilesEnd) {
    std::vector<std::string> functions;
    std::string text;
    for (const std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 56u, 63u, 64u, 65u, 100u, 510u, 511u}) {
        std::string name;
        for (std::size_t i = 0; i < n; ++i) name.push_back("AbCdEfGhIjZ_@["[i % 14]);
        functions.push_back(name);
        text += (text.empty() ? "mixed." : ",mixed.") + lower_ascii(name);
    }
    const auto md5_of = [](const std::string& s) {
        Md5 m{};
        md5_start(&m);
        md5_add(&m, s.data(), s.size());
        return md5_hex(&m);
    };
    for (const TestImage& base : {x86_test_image(), x64_test_image()}) {
        SCOPED_TRACE(base.pe32_plus ? "PE32+" : "PE32");
        EXPECT_EQ(with_imports(base, {{"Mixed.DLL", functions}}).imports.imphash, md5_of(text));
        const ScanRecord longer = with_imports(base, {{"Mixed.DLL", {"f", std::string(MAX_IMPORT_NAME, 'n')}}});
        EXPECT_EQ(longer.imports.imports.reason, "an imported function's name has no end within 512 bytes");
        EXPECT_EQ(longer.imports.imphash, "");
    }
    for (const std::string last : {"Last", "LastNameOfTwentyBytes"}) {
        SCOPED_TRACE(last);
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"First", last}}});
        const std::vector<std::uint8_t> full = build_image(t);
        std::size_t end = full.size();
        while (end > 0 && full[end - 1] == 0) --end;
        t.total_size = end + 1;  // the last name's NUL is the file's last byte
        const ScanRecord ends = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        EXPECT_EQ(ends.imports.imports.reason, "");
        EXPECT_EQ(ends.imports.imphash, md5_of("a.first,a." + lower_ascii(last)));
        t.total_size = end;  // and cut off before it: the loader's zeros end it
        const ScanRecord cut = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        EXPECT_EQ(cut.imports.imports.reason, "");
        EXPECT_EQ(cut.imports.imphash, md5_of("a.first,a." + lower_ascii(last)));
    }
    // Cut off before its NUL as well: a name one byte short of the longest
    // read ends there, and one of that length has no end within it.
    for (const std::size_t n : {MAX_IMPORT_NAME - 1, MAX_IMPORT_NAME}) {
        SCOPED_TRACE(n);
        const std::string last(n, 'z');
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"First", last}}});
        const std::vector<std::uint8_t> full = build_image(t);
        std::size_t end = full.size();
        while (end > 0 && full[end - 1] == 0) --end;
        t.total_size = end;
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        if (n < MAX_IMPORT_NAME) {
            EXPECT_EQ(r.imports.imports.reason, "");
            EXPECT_EQ(r.imports.imphash, md5_of("a.first,a." + last));
        } else {
            EXPECT_EQ(r.imports.imports.reason, "an imported function's name has no end within 512 bytes");
            EXPECT_EQ(r.imports.imphash, "");
        }
    }
}

// A name whose bytes run to the end of its section's raw data ends there
// when the loader's zeros follow: the section's VirtualSize goes on past
// its raw data, a whole number of FileAlignment units, or the file ends
// there (the DLL's name as well as a function's). Where the section ends
// with its raw data and the file goes on, or the raw data's size is not
// aligned (the loader then reads on in the file), nothing ends it.
TEST(Imports, ANameEndsWhereTheLoadersZerosFollowIt) {
    const auto md5_of = [](const std::string& s) {
        Md5 m{};
        md5_start(&m);
        md5_add(&m, s.data(), s.size());
        return md5_hex(&m);
    };
    enum After { ZEROS, FILE_END, NEXT_SECTION, UNALIGNED_ZEROS };
    struct NameCase {
        const char* name;
        bool dll_last;  // the DLL's name is the last bytes of the section, not a function's
        After after;
        const char* reason;  // the reason's start, "" when the name ends
    };
    const NameCase cases[] = {
        {"a function's name, zeros in VirtualSize after it", false, ZEROS, ""},
        {"a function's name, the file's end after it", false, FILE_END, ""},
        {"a function's name, the next section's bytes after it", false, NEXT_SECTION,
         "an imported function's name has no end within "},
        {"a function's name, the end of unaligned raw data after it", false, UNALIGNED_ZEROS,
         "an imported function's name has no end within "},
        {"a DLL's name, zeros in VirtualSize after it", true, ZEROS, ""},
        {"a DLL's name, the file's end after it", true, FILE_END, ""},
        {"a DLL's name, the next section's bytes after it", true, NEXT_SECTION,
         "an imported DLL's name has no end within "},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With no functions by name in the last DLL, its name is the
        // section's last bytes; else the last function's name is. Its
        // length is made for it to end where the section's first 0x200
        // bytes do (or 0x100 for unaligned raw data).
        const std::uint64_t raw_size = c.after == UNALIGNED_ZEROS ? 0x100 : 0x200;
        const auto dlls_of = [&](std::size_t pad) {
            const std::string p(pad, 'p');
            std::vector<TestImport> dlls;
            if (c.dll_last) {
                dlls.push_back({"kernel32.dll", {"ExitProcess"}});
                dlls.push_back({"msvcrt" + p + ".dll", {"#12"}});
            } else {
                dlls.push_back({"kernel32.dll", {"ExitProcess", "Last" + p}});
            }
            return dlls;
        };
        TestImage probe = x86_test_image();
        add_import_directory(&probe, dlls_of(0));
        const std::vector<TestImport> dlls = dlls_of(raw_size + 1 - probe.blobs.back().bytes.size());
        TestImage t = x86_test_image();
        add_import_directory(&t, dlls);
        IMAGE_SECTION_HEADER& idata = t.sections.back();
        std::vector<std::uint8_t>& bytes = t.blobs.back().bytes;
        ASSERT_EQ(bytes.size(), raw_size + 1);
        ASSERT_EQ(bytes.back(), 0);
        bytes.back() = 'X';  // the NUL's place, now past the raw data: never read as its end
        idata.SizeOfRawData = static_cast<std::uint32_t>(raw_size);
        idata.VirtualSize = c.after == ZEROS || c.after == UNALIGNED_ZEROS ? 0x400 : idata.SizeOfRawData;
        if (c.after == FILE_END) {
            t.total_size = idata.PointerToRawData + idata.SizeOfRawData;
        } else {
            // A section right after it in memory, whose bytes follow in the file.
            IMAGE_SECTION_HEADER next = idata;
            next.Name = 0x7478656E2E;  // ".next"
            next.VirtualAddress = idata.VirtualAddress + 0x1000;
            next.VirtualSize = 0x200;
            next.SizeOfRawData = 0x200;
            next.PointerToRawData = idata.PointerToRawData + 0x400;
            if (c.after == NEXT_SECTION) next.VirtualAddress = idata.VirtualAddress + idata.SizeOfRawData;
            t.sections.push_back(next);
            t.file_header.NumberOfSections = static_cast<std::uint16_t>(t.sections.size());
            t.blobs.push_back({next.PointerToRawData, std::vector<std::uint8_t>(0x200, 'Y')});
        }
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable) << r.imports.imports.reason;
        if (c.reason[0] != 0) {
            EXPECT_EQ(r.imports.imports.reason.rfind(c.reason, 0), 0u) << r.imports.imports.reason;
            EXPECT_EQ(r.imports.imphash, "");
            continue;
        }
        EXPECT_EQ(r.imports.imports.reason, "");
        ASSERT_EQ(r.imports.imports.dlls.size(), dlls.size());
        EXPECT_EQ(r.imports.imports.dlls.back().name, dlls.back().dll);
        const std::string last = lower_ascii(c.dll_last ? dlls.back().dll : dlls.back().functions.back());
        EXPECT_EQ(r.imports.imphash,
                  md5_of(c.dll_last ? "kernel32.exitprocess," + last.substr(0, last.size() - 4) + ".ord12"
                                    : "kernel32.exitprocess,kernel32." + last));
    }
}

// A thunk array whose last thunk is the last of its section's raw data goes
// on where the loader finds its next one: in the zeros of the section's
// VirtualSize, which end it, or at the start of the section that follows
// in memory; never in the file's bytes after the raw data.
TEST(Imports, AThunkArrayRunsOnPastTheEndOfItsSectionsRawData) {
    for (const bool next_section : {false, true}) {
        SCOPED_TRACE(next_section ? "the next section after it" : "zeros after it");
        TestImage t = x86_test_image();
        add_import_directory(&t, {{"a.dll", {"f", "g"}}});
        IMAGE_SECTION_HEADER& idata = t.sections.back();
        std::vector<std::uint8_t>& bytes = t.blobs.back().bytes;
        const std::size_t thunks = 2 * IMPORT_DESCRIPTOR_SIZE;  // f's, g's, a zero
        const std::vector<std::uint8_t> f(bytes.begin() + thunks, bytes.begin() + thunks + 4);
        const std::vector<std::uint8_t> g(bytes.begin() + thunks + 4, bytes.begin() + thunks + 8);
        const std::uint32_t last = idata.SizeOfRawData - 4;
        bytes.resize(idata.SizeOfRawData, 0);
        std::copy(f.begin(), f.end(), bytes.begin() + last);
        for (const unsigned field : {IMP_OriginalFirstThunk, IMP_FirstThunk}) {
            for (int i = 0; i < 4; ++i) {
                bytes[IMPORT_DESCRIPTOR_FIELDS[field].offset[0] + i] =
                    static_cast<std::uint8_t>((idata.VirtualAddress + last) >> (8 * i));
            }
        }
        std::vector<std::uint8_t> after(0x200, 'Y');  // the file's bytes after the raw data
        if (next_section) {
            IMAGE_SECTION_HEADER next = idata;
            next.Name = 0x7478656E2E;  // ".next"
            next.VirtualAddress = idata.VirtualAddress + idata.SizeOfRawData;
            next.PointerToRawData = idata.PointerToRawData + idata.SizeOfRawData;
            next.SizeOfRawData = 0x200;
            next.VirtualSize = 0x200;
            t.sections.push_back(next);
            t.file_header.NumberOfSections = static_cast<std::uint16_t>(t.sections.size());
            std::copy(g.begin(), g.end(), after.begin());  // g's thunk, then a zero one
            std::fill(after.begin() + 4, after.begin() + 8, 0);
        } else {
            idata.VirtualSize = 0x1000;
        }
        bytes.insert(bytes.end(), after.begin(), after.end());
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable) << r.imports.imports.reason;
        EXPECT_EQ(r.imports.imports.reason, "");
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imports.dlls[0].functions, next_section ? 2u : 1u);
        // The MD5s of "a.f,a.g" and of "a.f" (Python's hashlib).
        EXPECT_EQ(r.imports.imphash,
                  next_section ? "f9cac0e4c6cf832332c200f6e503d4cf" : "f0ae30626674b4e48c105b7ebf69bd29");
    }
}

// What hostile tables do, and what the record says: each bound holds and
// gives its reason, what was read before it stands, and no imphash is made
// of a list cut short.
TEST(Imports, HostileTablesGiveAReasonAndKeepWhatWasRead) {
    {
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"f"}}});
        t.data_directories[PE_DIRECTORY_IMPORT].VirtualAddress = 0x70000;
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        EXPECT_FALSE(r.imports.imports.readable);
        EXPECT_EQ(r.imports.imports.reason, "the IMPORT entry's RVA 0x70000 is in no section");
        const std::string json = json_line(r);
        EXPECT_NE(json.find("\"imports\":null,\"imports_reason\":\"the IMPORT entry's RVA 0x70000 is in no section\""),
                  std::string::npos)
            << json;
        EXPECT_EQ(r.checks[CHECK_NX].verdict, VERDICT_TRUE);
    }
    {
        // A DLL's name that runs to the end of the file without its NUL.
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"f"}}, {std::string(700, 'n'), {"g"}}});
        const std::vector<std::uint8_t> full = build_image(t);
        std::size_t end = full.size();
        while (end > 0 && full[end - 1] == 0) --end;  // the last name's bytes and no NUL after them
        t.total_size = end;
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable);
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imports.reason.rfind("an imported DLL's name has no end within", 0), 0u)
            << r.imports.imports.reason;
        EXPECT_EQ(r.imports.imphash, "");
    }
    {
        // More functions than the bound: counted up to it, with the reason.
        std::vector<std::string> many;
        for (int i = 0; i < 60000; ++i) many.push_back("#" + std::to_string(1 + i % 60000));
        TestImage t = x86_test_image();
        add_import_directory(&t, {{"a.dll", many}, {"b.dll", many}});
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable);
        EXPECT_EQ(r.imports.imports.reason, "more than 100000 imported functions: the rest are not read");
        std::uint64_t counted = 0;
        for (const ImportedDll& dll : r.imports.imports.dlls) counted += dll.functions;
        EXPECT_EQ(counted, MAX_IMPORT_FUNCTIONS);
        // Listed up to their own bound, and counted and hashed on.
        EXPECT_EQ(r.imports.imports.entries.size(), MAX_IMPORT_ENTRIES);
        EXPECT_EQ(r.imports.imports.entries_problem,
                  "more than 16384 imported functions: the rest are counted, not listed");
        EXPECT_EQ(r.imports.imports.dlls[0].listed, MAX_IMPORT_ENTRIES);
        EXPECT_EQ(r.imports.imports.dlls[1].listed, 0u);
        EXPECT_EQ(r.imports.imphash, "");
    }
    for (const std::uint32_t before_end : {0u, 1u}) {
        // A function's name that starts where its section's raw data end,
        // within its VirtualSize, the file going on after them: it points
        // into the uninitialised part. One that starts at their last byte
        // runs on into the zeros there, which end it.
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"f", "g"}}});
        IMAGE_SECTION_HEADER& idata = t.sections.back();
        idata.VirtualSize = 0x1000;
        std::vector<std::uint8_t>& bytes = t.blobs.back().bytes;
        bytes.resize(idata.SizeOfRawData + 0x200, 'Y');  // the file's next bytes
        bytes[idata.SizeOfRawData - 1] = 'L';
        const std::uint64_t thunks = 2 * IMPORT_DESCRIPTOR_SIZE;  // the first DLL's, after the zeroed descriptor
        const std::uint64_t name = idata.VirtualAddress + idata.SizeOfRawData - before_end;
        for (int i = 0; i < 8; ++i) bytes[thunks + 8 + i] = static_cast<std::uint8_t>((name - 2) >> (8 * i));
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imports.dlls[0].functions, 2u);
        if (before_end == 0) {
            EXPECT_EQ(r.imports.imports.reason, "an imported function's name points into a section's uninitialised part");
            EXPECT_EQ(r.imports.imphash, "");
        } else {
            EXPECT_EQ(r.imports.imports.reason, "");
            const std::string text = "a.f,a.l";
            Md5 m{};
            md5_start(&m);
            md5_add(&m, text.data(), text.size());
            EXPECT_EQ(r.imports.imphash, md5_hex(&m));
        }
    }
    for (const bool delay : {false, true}) {
        // As many DLLs as the bound, all read; one more, and the rest are not.
        for (const std::size_t count : {MAX_IMPORT_DLLS, MAX_IMPORT_DLLS + 1}) {
            SCOPED_TRACE(std::to_string(count) + (delay ? " delay-loaded DLLs" : " DLLs"));
            std::vector<TestImport> dlls(count, TestImport{"d.dll", {"#1"}});
            TestImage t = x86_test_image();
            add_import_directory(&t, dlls, delay);
            const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
            const ImportList& list = delay ? r.imports.delay_imports : r.imports.imports;
            ASSERT_TRUE(list.readable) << list.reason;
            EXPECT_EQ(list.dlls.size(), MAX_IMPORT_DLLS);
            if (count == MAX_IMPORT_DLLS) {
                EXPECT_EQ(list.reason, "");
                EXPECT_EQ(r.imports.imphash.empty(), delay);
            } else {
                EXPECT_EQ(list.reason, delay ? "more than 4096 delay-loaded DLLs: the rest are not read"
                                             : "more than 4096 imported DLLs: the rest are not read");
                EXPECT_EQ(r.imports.imphash, "");
            }
        }
    }
    {
        // A descriptor cut by the end of its section's raw data, whose last
        // bytes (Name, FirstThunk) lie in the zeros of its VirtualSize, ends
        // the list; the file's next bytes are not read as it.
        TestImage t = x86_test_image();
        add_import_directory(&t, {{"a.dll", {"f"}}});
        IMAGE_SECTION_HEADER& idata = t.sections.back();
        idata.VirtualSize = 0x1000;
        std::vector<std::uint8_t>& bytes = t.blobs.back().bytes;
        const std::uint32_t last = idata.SizeOfRawData - 8 - IMPORT_DESCRIPTOR_SIZE;  // the first descriptor, moved
        bytes.resize(idata.SizeOfRawData, 0);
        std::copy(bytes.begin(), bytes.begin() + IMPORT_DESCRIPTOR_SIZE, bytes.begin() + last);
        bytes.resize(idata.SizeOfRawData + 0x200, 'Y');
        t.data_directories[PE_DIRECTORY_IMPORT] = {idata.VirtualAddress + last, 2 * IMPORT_DESCRIPTOR_SIZE};
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable) << r.imports.imports.reason;
        EXPECT_EQ(r.imports.imports.reason, "");
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imphash, "f0ae30626674b4e48c105b7ebf69bd29");  // of "a.f" (Python's hashlib)
    }
    {
        // An image aligned below a page is mapped as the file lies, and
        // zeros after its end: a directory whose last descriptor is the
        // file's last bytes ends there, in those zeros.
        TestImage t = x86_test_image();
        t.optional32.SectionAlignment = 0x200;
        t.optional32.SizeOfImage = 0x3000;
        add_import_directory(&t, {{"a.dll", {"f"}}}, false, 0x800, 0x800);
        const std::vector<std::uint8_t> directory = t.blobs.back().bytes;
        t.blobs.push_back({0xC00, std::vector<std::uint8_t>(directory.begin(), directory.begin() + IMPORT_DESCRIPTOR_SIZE)});
        t.data_directories[PE_DIRECTORY_IMPORT] = {0xC00, IMPORT_DESCRIPTOR_SIZE};
        t.total_size = 0xC00 + IMPORT_DESCRIPTOR_SIZE;
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_TRUE(r.imports.imports.readable) << r.imports.imports.reason;
        EXPECT_EQ(r.imports.imports.reason, "");
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imports.dlls[0].name, "a.dll");
        const std::string text = "a.f";
        Md5 m{};
        md5_start(&m);
        md5_add(&m, text.data(), text.size());
        EXPECT_EQ(r.imports.imphash, md5_hex(&m));
    }
    {
        // The list ends at an entry without a FirstThunk, as the loader ends it.
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"a.dll", {"f"}}, {"b.dll", {"g"}}});
        std::vector<std::uint8_t>& bytes = t.blobs.back().bytes;
        for (int i = 0; i < 4; ++i) bytes[IMPORT_DESCRIPTOR_SIZE + IMPORT_DESCRIPTOR_FIELDS[IMP_FirstThunk].offset[0] + i] = 0;
        const ScanRecord r = scanned(build_image(t), "x.exe", ScanSettings{false, PARTS_ALL});
        ASSERT_EQ(r.imports.imports.dlls.size(), 1u);
        EXPECT_EQ(r.imports.imports.reason, "");
        EXPECT_NE(r.imports.imphash, "");
    }
}

}  // namespace
