/*
 * Replays command lines through next_option and compares each returned letter, its argument and
 * the index left at the end. The scanner keeps its position in globals, so each replay first sets
 * option_index to 0. Most command lines are rows of one table run by a shared checker; a separate
 * test restarts the scanner in the middle of a word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options.h"

using namespace velmo;

namespace {

struct Step {
    int letter;
    const char* argument;  // null when none is expected
};

struct Case {
    std::vector<std::string> words;
    std::vector<Step> steps;  // up to and including the final -1 or '?'
    // Where the unconsumed words begin: with "velmo", "-h", "", "-f" the empty word stops the scan
    // and the index stays 2.
    int final_index;
};

// Runs the scanner over `words` from a fresh start and checks every step.
void check(const Case& c) {
    // The scanner takes pointers to mutable char. `storage` must not grow once they are taken, or
    // they could dangle.
    std::vector<std::string> storage = c.words;
    std::vector<char*> argv;
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    std::string where;
    // The brackets make an empty word visible in a failure message.
    for (const std::string& w : c.words) where += " [" + w + "]";
    option_index = 0;
    for (const Step& step : c.steps) {
        const int letter = next_option(argc, argv.data());
        // A wrong letter ends this case, as later steps depend on the scanner's position; the
        // table's other cases still run.
        ASSERT_EQ(letter, step.letter) << where;
        if (step.argument == nullptr) {
            // Also catches an argument left over from the step before.
            EXPECT_EQ(option_argument, nullptr) << where;
        } else {
            ASSERT_NE(option_argument, nullptr) << where;
            EXPECT_STREQ(option_argument, step.argument) << where;
            // The argument points into argv; it is never a copy.
            bool inside = false;
            for (int i = 0; i < argc; ++i) {
                // The end counts as inside because an empty argument points at its word's
                // terminator.
                inside |= option_argument >= argv[i] && option_argument <= argv[i] + storage[i].size();
            }
            EXPECT_TRUE(inside) << where;
        }
    }
    EXPECT_EQ(option_index, c.final_index) << where;
}

TEST(NextOption, Table) {
    const int END = -1;
    // In "-hf" "x.exe", loading the cluster moves the index to 2, and `f`, the last letter in it,
    // takes the next word and moves it to 3.
    const Case cases[] = {
        {{"velmo"}, {{END, nullptr}}, 1},
        {{"velmo", "-h"}, {{'h', nullptr}, {END, nullptr}}, 2},
        {{"velmo", "-h", "-h"}, {{'h', nullptr}, {'h', nullptr}, {END, nullptr}}, 3},
        {{"velmo", "-f"}, {{'?', nullptr}}, 2},
        {{"velmo", "-fa.exe"}, {{'f', "a.exe"}, {END, nullptr}}, 2},
        {{"velmo", "-f", "a.exe"}, {{'f', "a.exe"}, {END, nullptr}}, 3},
        {{"velmo", "-hf", "x.exe"}, {{'h', nullptr}, {'f', "x.exe"}, {END, nullptr}}, 3},
        {{"velmo", "-fh"}, {{'f', "h"}, {END, nullptr}}, 2},
        {{"velmo", "-f", "-h"}, {{'f', "-h"}, {END, nullptr}}, 3},
        {{"velmo", "-f", ""}, {{'f', ""}, {END, nullptr}}, 3},
        {{"velmo", "-f", "--"}, {{'f', "--"}, {END, nullptr}}, 3},
        {{"velmo", "-x"}, {{'?', nullptr}}, 2},
        {{"velmo", "-hx"}, {{'h', nullptr}, {'?', nullptr}}, 2},
        {{"velmo", "-hhf"}, {{'h', nullptr}, {'h', nullptr}, {'?', nullptr}}, 2},
        {{"velmo", "--help"}, {{'?', nullptr}}, 2},
        {{"velmo", "--x"}, {{'?', nullptr}}, 2},
        {{"velmo", "-:"}, {{'?', nullptr}}, 2},
        {{"velmo", "-\x80"}, {{'?', nullptr}}, 2},
        {{"velmo", "-\xE6"}, {{'?', nullptr}}, 2},
        {{"velmo", "--"}, {{END, nullptr}}, 2},
        {{"velmo", "--", "-f", "a.exe"}, {{END, nullptr}}, 2},
        {{"velmo", "-"}, {{END, nullptr}, {END, nullptr}}, 1},
        {{"velmo", "x.exe", "-f", "a.exe"}, {{END, nullptr}}, 1},
        {{"velmo", "-h", "", "-f"}, {{'h', nullptr}, {END, nullptr}}, 2},
        {{"velmo", "-h", "-f", "a", "b", "-h"}, {{'h', nullptr}, {'f', "a"}, {END, nullptr}, {END, nullptr}}, 4},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// One `h` is still pending at the restart. Were the old cursor kept, it would come out before the
// word's three, and the fourth call would return 'h' instead of -1.
TEST(NextOption, SettingTheIndexToZeroRestartsEvenInsideACluster) {
    std::string w0 = "velmo", w1 = "-hhh";
    char* argv[] = {w0.data(), w1.data(), nullptr};
    option_index = 0;
    ASSERT_EQ(next_option(2, argv), 'h');
    ASSERT_EQ(next_option(2, argv), 'h');
    option_index = 0;
    EXPECT_EQ(next_option(2, argv), 'h');
    EXPECT_EQ(next_option(2, argv), 'h');
    EXPECT_EQ(next_option(2, argv), 'h');
    EXPECT_EQ(next_option(2, argv), -1);
}

}  // namespace
