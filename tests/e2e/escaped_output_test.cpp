// Names and comments that hold control bytes (an ESC sequence, a DEL) are
// printed in the escaped form "\xNN" on every progress, diagnostic, warning
// and error line, so they cannot take over a terminal; what is stored keeps
// the bytes as they are.
#include <cstdio>

#include "e2e_harness.h"

namespace tolva::e2e {
namespace {

// A disk name with an ESC sequence (one that sets the window title), a BEL
// and a DEL, and its archive name (upper-cased).
const std::string kDiskName = "a\x1b]0;t\x07" "b\x7f.txt";
const std::string kStoredName = "A\x1b]0;T\x07" "B\x7f.TXT";
const std::string kShownName = "A\\x1b]0;T\\x07B\\x7f.TXT";

// Nothing on the two streams a terminal would act on: no byte below 0x20 but
// the line feed, and no DEL.
void expect_no_control_bytes(const std::string& stream, const char* which) {
    for (const char ch : stream) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            ADD_FAILURE() << which << " holds the raw byte " << int(c) << ":\n" << stream;
            return;
        }
    }
}

struct EscapeCase {
    const char* what;
    std::vector<std::string> args;  // run after X.ZIP holds the odd name
    std::string stdin_text;
    int status;
    std::string out_has;
    std::string err_has;
};

class EscapedOutput : public E2eTest {};

TEST_F(EscapedOutput, ControlBytesInNamesAndCommentsAreShownEscaped) {
    const std::vector<EscapeCase> cases = {
        {"progress when updating", {"X.ZIP", kDiskName}, "", 0, "updating " + kShownName + " (", ""},
        {"diagnostics of -v", {"-v", "X.ZIP", kDiskName}, "", 0, "zip diagnostic: including " + kShownName, ""},
        {"progress when deleting", {"-d", "X.ZIP", "*.*"}, "", 0, "deleting " + kShownName + "\n", ""},
        {"warning on a name not matched",
         {"X.ZIP", "no\x1b" "csuch"},
         "",
         12,
         "",
         "zip warning: name not matched: NO\\x1bCSUCH\nzip error: Nothing to do! (X.ZIP)\n"},
        {"the old archive comment shown by -z",
         {"-z", "X.ZIP"},
         ".\n",
         0,
         "current zip file comment is:\nline\\x1b[0m one\r\nline two\n",
         ""},
        {"diagnostics of -m", {"-m", "-v", "X.ZIP", kDiskName}, "", 0,
         "zip diagnostic: trashing file " + kShownName, ""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kDiskName, "odd\n");
        ASSERT_EQ(run({"-q", "-z", "X.ZIP", kDiskName}, "line\x1b[0m one\nline two\n.\n").status, 0);
        RunResult r = run(c.args, c.stdin_text);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.out_has.empty()) {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        }
        if (!c.err_has.empty()) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
        // The comment's own CR LF line ends are the only control bytes let through.
        std::string out = r.out;
        for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        expect_no_control_bytes(out, "standard output");
        expect_no_control_bytes(r.err, "standard error");
        std::remove(path("X.ZIP").c_str());
    }
}

// The stored name keeps its bytes: the escaping is for the screen only.
TEST_F(EscapedOutput, TheStoredNameKeepsItsBytes) {
    write_file(kDiskName, "odd\n");
    ASSERT_EQ(run({"-q", "X.ZIP", kDiskName}).status, 0);
    auto listed = list_archive(read_file("X.ZIP"));
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].name, kStoredName);
}

}  // namespace
}  // namespace tolva::e2e
