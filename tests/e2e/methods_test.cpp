// Round trips of every method through the binary, both extractors and the
// program's own decoders, on the kinds of data that exercise the coders' edges.
#include <fstream>
#include <sstream>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

// Up to `limit` bytes of a system file, or "" when it is not there.
std::string system_file(const char* path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (s.size() > limit) s.resize(limit);
    return s;
}

struct Sample {
    std::string name;
    std::string bytes;
};

std::vector<Sample> samples() {
    std::vector<Sample> out = {
        {"TEXT.TXT", text_data(300000, 7)},
        {"RANDOM.BIN", random_data(70000, 3)},
        {"ZEROS.BIN", std::string(20000, '\0') + text_data(5000, 2)},
        {"RUN.BIN", std::string(100000, 'a')},
        {"W5631.TXT", text_data(5631, 4)},
        {"W5632.TXT", text_data(5632, 4)},
        {"R12287.TXT", text_data(12287, 5)},
        {"R12289.TXT", text_data(12289, 5)},
        {"ONE.TXT", "x"},
        {"SMALL.TXT", text_data(512, 8)},
        {"SMALL2.TXT", text_data(513, 8)},
    };
    std::string bin = system_file("/usr/bin/bash", 600000);
    if (!bin.empty()) out.push_back({"BASH.BIN", bin});
    return out;
}

struct MethodCase {
    const char* label;
    std::vector<std::string> options;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.label; }

class Methods : public E2eTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(Methods, EveryFileComesBackIntact) {
    std::map<std::string, std::string> expected;
    for (const Sample& s : samples()) {
        write_file("D/" + s.name, s.bytes);
        expected["D/" + s.name] = s.bytes;
    }
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"-qr", "X", "D"});
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_archive_ok("X.ZIP", expected);
    expect_no_temp_files();
    // The program's own decoders read every entry as the extractor does.
    RunResult ours = run_command({DECODE_ARCHIVE, "-p", "X.ZIP"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_TRUE(ours.out == run_command({"unzip", "-p", "X.ZIP"}).out);
}

INSTANTIATE_TEST_SUITE_P(Table, Methods,
                         ::testing::Values(MethodCase{"default", {}}, MethodCase{"shrink", {"-s"}},
                                           MethodCase{"implode", {"-i"}}, MethodCase{"level0", {"-0"}},
                                           MethodCase{"level9", {"-9"}}));

class MethodsSpill : public E2eTest {};

// A compressed size past the 57,344 bytes kept in memory goes through an
// overflow file; it is gone when the run ends.
TEST_F(MethodsSpill, CodersSpillLargeOutputsAndRemoveTheOverflowFiles) {
    std::string data = random_data(200000, 11);
    write_file("BIG.BIN", data + data);
    for (const char* option : {"-s", "-i"}) {
        std::string archive = std::string("X") + static_cast<char>(option[1] - 'a' + 'A');
        RunResult r = run({"-q", option, archive, "BIG.BIN"});
        EXPECT_EQ(r.status, 0) << r.err;
        expect_archive_ok(archive + ".ZIP", {{"BIG.BIN", data + data}});
        expect_no_temp_files();
    }
}

}  // namespace
}  // namespace tolva::e2e
