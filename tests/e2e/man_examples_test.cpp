// The manual page's EXAMPLES, run as written: every "$ " command of the
// section in one fresh directory, in order, with tolva on the PATH. What a
// command prints (standard output and error together) must be the lines shown
// under it, and it must succeed.
#include <filesystem>

#include "e2e_harness.h"
#include "support/files.h"

namespace tolva::e2e {
namespace {

struct Example {
    std::string command;
    std::string output;
};

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The roff escapes that the section uses, back to the characters one types.
std::string typed(std::string line) {
    replace_all(line, "\\-", "-");
    replace_all(line, "\\(aq", "'");
    replace_all(line, "\\(dq", "\"");
    replace_all(line, "\\&", "");
    replace_all(line, "\\e", "\\");
    return line;
}

// The commands and the output under each, from the .nf/.fi blocks of EXAMPLES.
std::vector<Example> examples_of(const std::string& page) {
    std::vector<Example> examples;
    const std::size_t start = page.find("\n.SH EXAMPLES\n");
    if (start == std::string::npos) return examples;
    const std::size_t end = page.find("\n.SH ", start + 1);
    const std::string section = page.substr(start, end - start);
    bool in_block = false;
    std::size_t at = 0, nl;
    while ((nl = section.find('\n', at)) != std::string::npos) {
        const std::string line = section.substr(at, nl - at);
        at = nl + 1;
        if (line == ".nf") in_block = true;
        else if (line == ".fi") in_block = false;
        else if (in_block && line.rfind("$ ", 0) == 0) examples.push_back({typed(line.substr(2)), ""});
        else if (in_block && !examples.empty()) examples.back().output += typed(line) + "\n";
    }
    return examples;
}

class ManExamples : public E2eTest {};

TEST_F(ManExamples, RunAsWrittenAndPrintWhatTheyShow) {
    const std::vector<Example> examples = examples_of(support::read_file(TOLVA_MANPAGE));
    ASSERT_GE(examples.size(), 20u) << "the EXAMPLES section was not found or lost its commands";
    const std::string bin_dir = std::filesystem::path(TOLVA_BINARY).parent_path().string();
    for (const Example& e : examples) {
        RunResult r = run_command({"sh", "-c", "PATH='" + bin_dir + "':$PATH; exec 2>&1; " + e.command});
        EXPECT_EQ(r.status, 0) << "$ " << e.command << "\n" << r.out;
        EXPECT_EQ(r.out, e.output) << "$ " << e.command;
    }
}

}  // namespace
}  // namespace tolva::e2e
