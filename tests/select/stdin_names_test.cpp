// Proves the reading of whitespace-separated names from standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "select/select.h"

namespace tolva {
namespace {

// Points standard input at a temporary file holding the text.
class StdinNames : public ::testing::Test {
protected:
    void feed(const std::string& text) {
        char pattern[] = "/tmp/tolva-stdin-XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << text;
        ASSERT_NE(std::freopen(path_.c_str(), "rb", stdin), nullptr);
    }
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::vector<std::string> read_all() {
        std::vector<std::string> names;
        std::string name;
        while (read_stdin_name(name)) names.push_back(name);
        return names;
    }
    std::string path_;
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
