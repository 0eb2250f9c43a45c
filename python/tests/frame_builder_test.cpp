// The columns of JSON lines: names, values, missing values and rows of a
// list, and the lines a frame refuses.

#include "python/frame_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo_python {
namespace {

// The layout for one row per record, with a column of each kind the tests use. It names neither
// "sections" nor "unknown", so records holding them show that values without a column are passed
// over.
FrameLayout images_layout() {
    FrameLayout layout;
    layout.columns = {{"path", KIND_STRING},
                    {"status", KIND_CATEGORY},
                    {"file_size", KIND_UINT},
                    {"delta", KIND_INT},
                    {"file_header.Machine", KIND_UINT},
                    {"file_header.TimeDateStamp_utc", KIND_DATETIME},
                    {"file_header.Characteristics_flags", KIND_CATEGORY},
                    {"hardening.nx.verdict", KIND_BOOLEAN}};
    // A prefix stands for columns whose names are known only from the records: "CompanyName" under
    // version.strings gets a column of its own.
    layout.prefixes = {{"version.strings.", KIND_STRING}};
    return layout;
}

// Null when no column has the name. The pointer is into `columns` and lasts no longer than that
// vector.
const FrameColumn* column(const std::vector<FrameColumn>& columns, const std::string& name) {
    for (const FrameColumn& c : columns) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// A negative code marks a missing value; others index the column's texts. The marker keeps a
// missing value apart from an empty string, which is a value.
std::string text_at(const FrameColumn& c, std::size_t row) {
    return c.codes[row] < 0 ? "<missing>" : std::string(c.texts.text(static_cast<std::size_t>(c.codes[row])));
}

TEST(FrameBuilder, ValuesGoIntoTheirColumnsRowByRow) {
    FrameBuilder builder(images_layout());
    // The first record has the largest unsigned and the smallest signed 64-bit integer, and a
    // skipped list whose string contains an escaped quote and closing brackets, which must not end
    // the list early. The second and third leave out columns, so their rows have to be filled up.
    const std::string lines =
        "{\"path\":\"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\"\",\"status\":\"ok\",\"file_size\":18446744073709551615,"
        "\"delta\":-9223372036854775808,\"sections\":[{\"Name\":\"x\\\"]}\",\"n\":[1,[2]]}],"
        "\"file_header\":{\"Machine\":34404,\"TimeDateStamp_utc\":\"2023-11-14T22:13:20Z\","
        "\"Characteristics_flags\":[\"EXECUTABLE_IMAGE\",\"DLL\"]},\"hardening\":{\"nx\":{\"verdict\":true}},"
        "\"version\":{\"strings\":{\"CompanyName\":\"Wine\"}},\"unknown\":{\"a\":1}}\n"
        "{\"path\":\"b\",\"status\":\"ERR_OPEN_FAILED\",\"file_header\":{\"Characteristics_flags\":[]},"
        "\"hardening\":{\"nx\":{\"verdict\":null}}}\n"
        "{\"path\":\"c\",\"status\":\"ok\",\"file_size\":3,\"hardening\":{\"nx\":{\"verdict\":false}}}\n";
    std::string problem;
    ASSERT_TRUE(builder.add_lines(lines.data(), lines.size(), &problem)) << problem;
    ASSERT_EQ(builder.rows(), 3u);
    const std::vector<FrameColumn>& columns = builder.finish();
    std::vector<std::string> names;
    for (const FrameColumn& c : columns) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"path", "status", "file_size", "delta", "file_header.Machine",
                                               "file_header.TimeDateStamp_utc", "file_header.Characteristics_flags",
                                               "hardening.nx.verdict", "version.strings.CompanyName"}));
    const FrameColumn& path = *column(columns, "path");
    EXPECT_EQ(text_at(path, 0), "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"");
    EXPECT_EQ(text_at(path, 2), "c");
    const FrameColumn& status = *column(columns, "status");
    // Codes are given by first appearance: "ok" is 0, "ERR_OPEN_FAILED" is 1, and the third row
    // reuses 0.
    EXPECT_EQ(status.codes, (std::vector<std::int32_t>{0, 1, 0}));  // a text kept once
    const FrameColumn& size = *column(columns, "file_size");
    // A missing number still takes a place, holding 0, so rows stay aligned. Only `missing` tells
    // it from a real 0.
    EXPECT_EQ(size.numbers, (std::vector<std::uint64_t>{UINT64_MAX, 0, 3}));
    EXPECT_EQ(size.missing, (std::vector<std::uint8_t>{0, 1, 0}));
    // Signed values share the unsigned array as two's complement, so -2^63 is stored as 2^63.
    EXPECT_EQ(column(columns, "delta")->numbers[0], std::uint64_t{1} << 63);
    const FrameColumn& time = *column(columns, "file_header.TimeDateStamp_utc");
    // Times are nanoseconds since 1970 in UTC: 2023-11-14T22:13:20Z is 1,700,000,000 seconds.
    EXPECT_EQ(time.numbers[0], 1700000000ull * 1000000000ull);
    // The second record has a file_header without the time, the third no file_header at all; both
    // count as missing.
    EXPECT_EQ(time.missing, (std::vector<std::uint8_t>{0, 1, 1}));
    const FrameColumn& flags = *column(columns, "file_header.Characteristics_flags");
    // A list of flags becomes one text, joined with "|".
    EXPECT_EQ(text_at(flags, 0), "EXECUTABLE_IMAGE|DLL");
    EXPECT_EQ(text_at(flags, 1), "<missing>");  // no flag set
    const FrameColumn& nx = *column(columns, "hardening.nx.verdict");
    // The null of the second record and the false of the third are both 0 here; the next check
    // tells them apart.
    EXPECT_EQ(nx.flags, (std::vector<std::uint8_t>{1, 0, 0}));
    EXPECT_EQ(nx.missing, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(text_at(*column(columns, "version.strings.CompanyName"), 2), "<missing>");
}

// With a list in the layout, rows are its entries and not the records: two from a.dll, none from
// b.txt, which has no sections, and one from c.dll. The path comes from the record around the
// entry.
TEST(FrameBuilder, AListsEntriesAreRowsWithTheirImagesPath) {
    FrameLayout layout;
    layout.lists = {"sections"};
    layout.columns = {{"path", KIND_STRING}, {"index", KIND_UINT}, {"Name", KIND_STRING}, {"VirtualSize", KIND_UINT}};
    FrameBuilder builder(layout);
    const std::string lines =
        "{\"path\":\"a.dll\",\"status\":\"ok\",\"sections\":[{\"Name\":\".text\",\"VirtualSize\":5},"
        "{\"Name\":\"\",\"VirtualSize\":7}],\"file_size\":9}\n"
        "{\"path\":\"b.txt\",\"status\":\"ERR_NOT_AN_IMAGE\"}\n"
        "{\"path\":\"c.dll\",\"sections\":[{\"Name\":\".data\"}]}\n";
    std::string problem;
    ASSERT_TRUE(builder.add_lines(lines.data(), lines.size(), &problem)) << problem;
    ASSERT_EQ(builder.rows(), 3u);
    const std::vector<FrameColumn>& columns = builder.finish();
    const FrameColumn& path = *column(columns, "path");
    EXPECT_EQ(text_at(path, 0), "a.dll");
    EXPECT_EQ(text_at(path, 1), "a.dll");
    EXPECT_EQ(text_at(path, 2), "c.dll");
    // The index is the entry's place in its own list, so it starts again at 0 for c.dll.
    EXPECT_EQ(column(columns, "index")->numbers, (std::vector<std::uint64_t>{0, 1, 0}));
    EXPECT_EQ(text_at(*column(columns, "Name"), 1), "");
    // The last section has no VirtualSize. The 5 and 7 before it are present.
    EXPECT_EQ(column(columns, "VirtualSize")->missing, (std::vector<std::uint8_t>{0, 0, 1}));
}

TEST(FrameBuilder, ListsInsideAListAreRowsWithTheirItemsValues) {
    // The imports' layout: the functions of each DLL, its name after its
    // functions in the second list, and two lists named by a column.
    FrameLayout layout;
    layout.lists = {"imports.dlls", "delay_imports.dlls"};
    // Labels go with the lists by position, and the label of the list a row came from is the value
    // of label_column.
    layout.labels = {"imports", "delay_imports"};
    layout.label_column = "directory";
    layout.inner = "entries";
    // Both a DLL and its functions have a "name". The DLL's goes to "dll", which leaves "name" to
    // the function.
    layout.outer = {{"name", "dll"}};
    layout.columns = {{"path", KIND_STRING}, {"directory", KIND_CATEGORY}, {"dll", KIND_STRING},
                      {"index", KIND_UINT},  {"name", KIND_STRING},        {"ordinal", KIND_UINT}};
    FrameBuilder builder(layout);
    // The empty "none.dll" must add no row, nor must the null imports of b.txt. In the delay
    // imports the name follows the entries, so it has to reach rows that were already read.
    const std::string lines =
        "{\"path\":\"a.dll\",\"imports\":{\"dlls\":[{\"name\":\"k.dll\",\"functions\":2,\"entries\":[{\"name\":\"F\"},"
        "{\"ordinal\":7}]},{\"name\":\"none.dll\",\"entries\":[]}]},\"delay_imports\":{\"dlls\":[{\"entries\":"
        "[{\"name\":\"G\"}],\"name\":\"d.dll\"}]}}\n"
        "{\"path\":\"b.txt\",\"imports\":null}\n";
    std::string problem;
    ASSERT_TRUE(builder.add_lines(lines.data(), lines.size(), &problem)) << problem;
    ASSERT_EQ(builder.rows(), 3u);
    const std::vector<FrameColumn>& columns = builder.finish();
    std::vector<std::string> names;
    for (const FrameColumn& c : columns) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"path", "directory", "dll", "index", "name", "ordinal"}));
    const FrameColumn& dll = *column(columns, "dll");
    EXPECT_EQ(text_at(dll, 0), "k.dll");
    EXPECT_EQ(text_at(dll, 1), "k.dll");
    EXPECT_EQ(text_at(dll, 2), "d.dll");
    const FrameColumn& directory = *column(columns, "directory");
    EXPECT_EQ(text_at(directory, 1), "imports");
    EXPECT_EQ(text_at(directory, 2), "delay_imports");
    // The index counts within one DLL's entries: 0 and 1 for k.dll, then 0 again for d.dll.
    EXPECT_EQ(column(columns, "index")->numbers, (std::vector<std::uint64_t>{0, 1, 0}));
    // The second function has an ordinal and no name, the other two the reverse, as the ordinals'
    // missing values show.
    EXPECT_EQ(text_at(*column(columns, "name"), 1), "<missing>");
    EXPECT_EQ(column(columns, "ordinal")->missing, (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(FrameBuilder, AnIdOrANameGoesToItsColumnOrToTheColumnOfItsTexts) {
    FrameLayout layout;
    layout.lists = {"resources.entries"};
    layout.labels = {"resources"};
    layout.columns = {{"path", KIND_STRING}, {"index", KIND_UINT}, {"type", KIND_UINT}, {"type_name", KIND_CATEGORY},
                      {"name", KIND_UINT}, {"name_string", KIND_STRING}};
    // A number under "type" or "name" stays in that column, while a text goes to the column paired
    // with it here.
    layout.text_columns = {{"type", "type_name"}, {"name", "name_string"}};
    FrameBuilder builder(layout);
    // In the second entry "type" is a text and is followed by a null type_name. Both concern the
    // same column, and the null must not wipe out "TYPELIB".
    const std::string lines =
        "{\"path\":\"a.dll\",\"resources\":{\"entries\":[{\"type\":3,\"type_name\":\"RT_ICON\",\"name\":1},"
        "{\"type\":\"TYPELIB\",\"type_name\":null,\"name\":\"MAIN\"}]}}\n";
    std::string problem;
    ASSERT_TRUE(builder.add_lines(lines.data(), lines.size(), &problem)) << problem;
    const std::vector<FrameColumn>& columns = builder.finish();
    std::vector<std::string> names;
    for (const FrameColumn& c : columns) names.push_back(c.name);
    // A column of texts comes right after its IDs', met or not.
    EXPECT_EQ(names, (std::vector<std::string>{"path", "index", "type", "type_name", "name", "name_string"}));
    const FrameColumn& type = *column(columns, "type");
    EXPECT_EQ(type.numbers[0], 3u);
    // The row whose type is a text is missing in the number column, so a row has its ID or its
    // text there, not both.
    EXPECT_EQ(type.missing, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(text_at(*column(columns, "type_name"), 0), "RT_ICON");
    EXPECT_EQ(text_at(*column(columns, "type_name"), 1), "TYPELIB");
    EXPECT_EQ(column(columns, "name")->missing, (std::vector<std::uint8_t>{0, 1}));
    // The name of the first entry is the number 1, so its text column has nothing for that row.
    EXPECT_EQ(text_at(*column(columns, "name_string"), 0), "<missing>");
    EXPECT_EQ(text_at(*column(columns, "name_string"), 1), "MAIN");
}

TEST(FrameBuilder, RefusesWhatTheSchemaDoesNotAllow) {
    // Most cases sit just past a limit: 18446744073709551616 is 2^64, and 9223372036854775808 is
    // 2^63, which would fit file_size but not the signed delta. The unnamed "sections" list shows
    // that skipped text must be well formed too.
    const char* bad[] = {
        "{\"file_size\":\"12\"}\n",                    // text where a number goes
        "{\"file_size\":-1}\n",                        // a negative unsigned integer
        "{\"file_size\":1.5}\n",                       // no integer
        "{\"file_size\":18446744073709551616}\n",      // beyond 64 bits
        "{\"delta\":9223372036854775808}\n",           // beyond 64 signed bits
        "{\"hardening\":{\"nx\":{\"verdict\":1}}}\n",  // a number where a verdict goes
        "{\"file_header\":{\"TimeDateStamp_utc\":\"2023-13-14T22:13:20Z\"}}\n",
        "{\"file_header\":{\"Characteristics_flags\":[1]}}\n",
        "{\"path\":\"a\"\n",                       // cut short
        "{\"path\":\"a\"}",                        // no newline
        "{\"path\":\"a\"} x\n",                    // text after the record
        "{\"path\":\"a\\x\"}\n",                   // a bad escape
        "{\"sections\":[{\"Name\":\"a}]}\n",       // a string that does not end in a skipped list
    };
    for (const char* line : bad) {
        // A fresh builder for each line keeps one refusal from influencing the next.
        FrameBuilder builder(images_layout());
        std::string problem;
        EXPECT_FALSE(builder.add_lines(line, std::char_traits<char>::length(line), &problem)) << line;
        // A refusal must also say what was wrong, not just return false.
        EXPECT_FALSE(problem.empty()) << line;
    }
}

}  // namespace
}  // namespace velmo_python
