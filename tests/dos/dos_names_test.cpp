// Names cross between the host (UTF-8) and the DOS layer (code page 437) and
// back unchanged; names the code page cannot hold are told apart, never
// mangled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codepage.h"
#include "dos/dos.h"
#include "support/files.h"
#include "support/temp_tree.h"

namespace tolva {
namespace {

TEST(CodePage, HostNamesBecomeCodePage437AndBack) {
    struct Case {
        const char* host;
        const char* dos;
    };
    const Case cases[] = {
        {"PLAIN.TXT", "PLAIN.TXT"},
        {"R\xc3\xa9sum\xc3\xa9.txt", "R\x82sum\x82.txt"},                // é
        {"\xc3\x87\xc3\xbc\xc3\xa9", "\x80\x81\x82"},                    // first of the table
        {"\xc2\xa0", "\xff"},                                            // no-break space, the last
        {"\xc3\x9f\xce\xb1\xce\xa3", "\xe1\xe0\xe4"},                    // ß α Σ
        {"\xe2\x82\xa7\xe2\x94\x80\xe2\x96\xa0", "\x9e\xc4\xfe"},        // ₧ ─ ■, three-byte forms
        {"\x01\x7f tab\tend", "\x01\x7f tab\tend"},                      // ASCII controls pass
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string dos;
        ASSERT_TRUE(utf8_to_cp437(c.host, dos)) << c.host;
        EXPECT_EQ(dos, c.dos) << c.host;
        EXPECT_EQ(cp437_to_utf8(dos), c.host) << c.host;
    }
    // Every byte has a character, and the character comes back as that byte.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        std::string back;
        ASSERT_TRUE(utf8_to_cp437(cp437_to_utf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
}

TEST(CodePage, NamesTheCodePageCannotHoldAreRefused) {
    const char* const refused[] = {
        "\xe6\x97\xa5\xe6\x9c\xac.txt",  // 日本: characters the code page lacks
        "\xc3\x89t\xc3\xa9\xe2\x82\xac",  // É and é are there, € is not
        "\xf0\x9f\x98\x80",              // beyond the basic plane
        "latin\xe9.txt",                 // a Latin-1 byte: not UTF-8
        "\xc3",                          // cut short
        "\xc1\xa9",                      // over-long form of ')'
        "\xe0\x83\xa9",                  // over-long form of é
        "\xed\xa0\x80",                  // a surrogate
        "\x80",                          // a stray continuation byte
    };
    for (const char* host : refused) {
        std::string dos;
        EXPECT_FALSE(utf8_to_cp437(host, dos)) << host;
    }
}

TEST(CodePage, DirectoryScansGiveDosNamesAndSetAsideTheRest) {
    support::TempTree dir;
    ASSERT_TRUE(dir.ok());
    support::write_file(dir / "R\xc3\xa9sum\xc3\xa9.txt", "r");
    support::write_file(dir / "plain", "p");
    support::write_file(dir / "\xe6\x97\xa5.txt", "j");
    support::write_file(dir / "latin\xe9", "l");
    std::vector<std::string> entries, unconvertible;
    ASSERT_TRUE(list_directory(dir.path().c_str(), entries, &unconvertible));
    EXPECT_EQ(entries, (std::vector<std::string>{".", "..", "PLAIN", "R\x82SUM\x82.TXT"}));
    EXPECT_EQ(unconvertible, (std::vector<std::string>{"latin\xe9", "\xe6\x97\xa5.txt"}));

    // The DOS name, in any ASCII case, finds the host file again.
    const std::string dos = dir.path() + "/R\x82SUM\x82.TXT";
    EXPECT_EQ(host_path(dos.c_str()), dir / "R\xc3\xa9sum\xc3\xa9.txt");
    EXPECT_EQ(file_kind(dos.c_str()), FileKind::regular);
    // Upper-casing is ASCII only: É (0x90) is another name than é (0x82).
    const std::string other = dir.path() + "/R\x90SUM\x90.TXT";
    EXPECT_EQ(file_kind(other.c_str()), FileKind::missing);
}

}  // namespace
}  // namespace tolva
