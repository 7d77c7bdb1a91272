// Proves the reading of whitespace-separated names from standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "select/select.h"
#include "support/temp_tree.h"

namespace tolva {
namespace {

// Points standard input at a temporary file holding the text.
class StdinNames : public ::testing::Test {
protected:
    void feed(const std::string& text) {
        ASSERT_TRUE(tree_.ok());
        const std::string name = "STDIN" + std::to_string(++fed_);
        tree_.write(name, text);
        ASSERT_NE(std::freopen(tree_.path(name).c_str(), "rb", stdin), nullptr);
    }
    std::vector<std::string> read_all() {
        std::vector<std::string> names;
        std::string name;
        while (read_stdin_name(name)) names.push_back(name);
        return names;
    }
    support::TempTree tree_;
    int fed_ = 0;
};

TEST_F(StdinNames, SplitsAtAnyMixOfWhitespace) {
    feed("  A.C\r\nSUB/B.C\t\tc.c \n\n");
    EXPECT_EQ(read_all(), (std::vector<std::string>{"A.C", "SUB/B.C", "c.c"}));
    feed("");
    EXPECT_TRUE(read_all().empty());
    feed("LAST");  // no line end after the last name
    EXPECT_EQ(read_all(), (std::vector<std::string>{"LAST"}));
}

TEST_F(StdinNames, AnOverLongNameEndsTheNames) {
    const std::string longest(256, 'X');
    feed("A " + longest + " " + std::string(257, 'Y') + " B");
    EXPECT_EQ(read_all(), (std::vector<std::string>{"A", longest}));
}

}  // namespace
}  // namespace tolva
