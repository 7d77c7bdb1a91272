// An old archive cut at every byte offset, or with any one header byte
// flipped, given to a run that adds a file: the run ends with one of the
// reader's errors and leaves the file byte-identical, or succeeds where the
// change is harmless and then writes a sound archive. Never a crash or a hang.
#include <set>

#include "robust_harness.h"

namespace tolva::robust {
namespace {

using e2e::get16;
using e2e::get32;
using e2e::list_archive;
using e2e::text_data;

const std::map<int, std::string> kReaderErrors = {
    {2, "Unexpected end of zip file"},
    {3, "Zip file structure invalid"},
    {11, "Input file read failure"},
};

class DamagedArchive : public RobustTest {
protected:
    void SetUp() override {
        RobustTest::SetUp();
        write_file("A.TXT", text_data(200, 1));
        write_file("B.TXT", text_data(3000, 2));
        ASSERT_EQ(run({"-q", "-c", "X.ZIP", "A.TXT", "B.TXT"}, "first\nsecond\n").status, 0);
        ASSERT_EQ(run({"-qz", "X.ZIP"}, "archive note\n.\n").status, 0);
        valid_ = read_file("X.ZIP");
        write_file("NEW.TXT", "new file\n");
    }

    // Runs the adding run on the damaged bytes and checks how it ended.
    void check(const std::string& bytes, const std::string& what) {
        write_file("X.ZIP", bytes);
        RunResult r = run({"-q", "X.ZIP", "NEW.TXT"});
        ++runs_;
        if (r.status == 0) {
            ++successes_;
            auto listed = list_archive(read_file("X.ZIP"));
            ASSERT_TRUE(listed.ok) << what;
            ASSERT_FALSE(listed.entries.empty()) << what;
            EXPECT_EQ(listed.entries.back().name, "NEW.TXT") << what;
            RunResult t = run_command({"unzip", "-tq", "X.ZIP"});
            EXPECT_EQ(t.status, 0) << what << ": " << t.out << t.err;
        } else {
            auto message = kReaderErrors.find(r.status);
            ASSERT_NE(message, kReaderErrors.end()) << what << ": status " << r.status << "\n" << r.err;
            EXPECT_NE(r.err.find("zip error: " + message->second + " (X.ZIP)\n"), std::string::npos)
                << what << "\n" << r.err;
            EXPECT_TRUE(read_file("X.ZIP") == bytes) << what << ": the damaged archive was changed";
        }
        EXPECT_EQ(temp_files_below(dir_), std::vector<std::string>{}) << what;
    }

    // Offsets of every header byte: local headers with names, central
    // headers with names and comments, the end record with the comment.
    std::vector<std::size_t> header_bytes() const {
        std::vector<std::size_t> at;
        auto listed = list_archive(valid_);
        for (const auto& e : listed.entries) {
            std::size_t n = get16(valid_, e.offset + 26), m = get16(valid_, e.offset + 28);
            for (std::size_t i = 0; i < 30 + n + m; ++i) at.push_back(e.offset + i);
        }
        std::size_t end = valid_.size() - 22 - listed.comment.size();
        for (std::size_t i = listed.cd_offset; i < valid_.size(); ++i) at.push_back(i);
        EXPECT_EQ(get32(valid_, end), 0x06054B50ul);
        return at;
    }

    std::string valid_;
    int runs_ = 0;
    int successes_ = 0;
};

TEST_F(DamagedArchive, CutAtEveryOffsetIsRefusedAndLeftAlone) {
    for (std::size_t n = 0; n < valid_.size(); ++n) {
        check(valid_.substr(0, n), "cut at " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(successes_, 0) << "a cut archive was accepted";
}

TEST_F(DamagedArchive, EveryHeaderByteFlippedEndsCleanly) {
    for (std::size_t at : header_bytes()) {
        std::string bytes = valid_;
        bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        check(bytes, "byte " + std::to_string(at) + " flipped");
        if (HasFatalFailure()) return;
    }
    // Signatures, lengths and offsets are checked; only fields such as the
    // attributes and the comments' text may change harmlessly.
    EXPECT_GT(runs_ - successes_, runs_ / 2);
    EXPECT_GT(successes_, 0) << "not even a comment's text could change harmlessly";
    EXPECT_GT(runs_, 150);
}

}  // namespace
}  // namespace tolva::robust
