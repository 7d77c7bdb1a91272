// Output on a terminal: an error that ends the run while a progress line is
// open starts a line of its own there; to a pipe the bytes stay as they are.
#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

class Terminal : public E2eTest {
protected:
    // Runs tolva on a pseudo-terminal (script(1)), output and errors
    // together, with the fault plan given: what the terminal shows.
    RunResult run_on_terminal(const std::string& args, const std::string& faults) {
        const std::string command =
            "TOLVA_THREADS=1 TOLVA_FAULTS=" + faults + " '" + std::string(TOLVA_BINARY) + "' " + args;
        return run_command({"script", "-qec", command, "/dev/null"});
    }
};

TEST_F(Terminal, AnErrorThatEndsTheRunEndsTheOpenProgressLineFirst) {
    write_file("BIG.TXT", text_data(300000));
    const std::pair<const char*, const char*> cases[] = {
        {"read:3=term", "adding BIG.TXT\r\nzip error: Interrupted (aborting)\r\n"},
        {"read:3", "adding BIG.TXT\r\nzip error: Input/output error\r\n"},
    };
    for (const auto& [faults, shown] : cases) {
        RunResult r = run_on_terminal("X BIG.TXT", faults);
        EXPECT_EQ(r.out.substr(0, std::string(shown).size()), shown) << faults;
    }
    // To a pipe, the interrupted line stays open, as it always was.
    RunOptions options;
    options.env = {{"TOLVA_THREADS", "1"}, {"TOLVA_FAULTS", "read:3=term"}};
    RunResult r = run({"X", "BIG.TXT"}, options);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "adding BIG.TXT");
    EXPECT_EQ(r.err, "zip error: Interrupted (aborting)\n");
}

}  // namespace
}  // namespace tolva::e2e
