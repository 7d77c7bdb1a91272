// Proves the conversion of disk names into archive names, with and without -j and -k.
#include <gtest/gtest.h>

#include <string>

#include "select/select.h"

namespace tolva {
namespace {

TEST(NameConvert, InternalNameStripsDriveAndSlashesAndAppliesOptions) {
    struct Case {
        const char* external;
        bool record_paths;
        MsdosStyle msdos_style;
        const char* expected;
    };
    const Case cases[] = {
        {"C:/WORK/SUB/FOO.C", true, msdos_off, "WORK/SUB/FOO.C"},
        {"C:/WORK/SUB/FOO.C", false, msdos_off, "FOO.C"},
        {"C:FOO.C", true, msdos_off, "FOO.C"},
        {"///\\FOO.C", true, msdos_off, "FOO.C"},
        {"SUB\\*.C", true, msdos_off, "SUB/*.C"},
        {"SUB\\*.C", false, msdos_off, "SUB/*.C"},  // -j cuts only at '/'
        {"A/SUB\\*.C", false, msdos_off, "SUB/*.C"},
        {"./SUB/FOO.C", true, msdos_off, "./SUB/FOO.C"},
        {"foo.c", true, msdos_off, "foo.c"},  // case is left alone without -k
        {"C", true, msdos_off, "C"},
        {"C:", true, msdos_off, ""},
        {"", true, msdos_off, ""},
        {"SUBDIRECTORY/X.Y", true, msdos_short_names, "SUBDIREC/X.Y"},
        {"c:/work/longfilename.text", false, msdos_short_names, "LONGFILE.TEX"},
    };
    for (const Case& c : cases) {
        SelectOptions options;
        options.record_paths = c.record_paths;
        options.msdos_style = c.msdos_style;
        const std::string external = c.external;
        EXPECT_EQ(internal_name(external, options), c.expected) << c.external;
        EXPECT_EQ(external, c.external);
    }
}

// No stored name climbs with "..": pairs cancel, leading ones are dropped
// (and reported), "." stays as the user wrote it.
TEST(NameConvert, DotDotComponentsAreResolvedAndLeadingOnesDropped) {
    struct Case {
        const char* external;
        bool record_paths;
        const char* expected;
        bool dropped;
    };
    const Case cases[] = {
        {"PROJECT/../PROJECT/README", true, "PROJECT/README", false},
        {"A/B/../../C", true, "C", false},
        {"A/B/..", true, "A", false},
        {"A/./../B", true, "B", false},
        {"A/..//B", true, "B", false},
        {"../A.C", true, "A.C", true},
        {"C:../../SUB/A.C", true, "SUB/A.C", true},
        {"/../A.C", true, "A.C", true},
        {"A/../../B", true, "B", true},
        {"..", true, "", true},
        {"../..", true, "", true},
        {"./../A.C", true, "./A.C", true},
        {"./SUB/FOO.C", true, "./SUB/FOO.C", false},
        {"..A/B..", true, "..A/B..", false},
        {"A/...", true, "A/...", false},
        {"SUB\\..\\X.C", true, "X.C", false},
        {"../A.C", false, "A.C", false},  // -j keeps the last component only
        {"A/B/..", false, "", true},
    };
    for (const Case& c : cases) {
        SelectOptions options;
        options.record_paths = c.record_paths;
        bool dropped = !c.dropped;
        EXPECT_EQ(internal_name(c.external, options, &dropped), c.expected) << c.external;
        EXPECT_EQ(dropped, c.dropped) << c.external;
    }
}

TEST(NameConvert, ShortDosNameCutsEachComponentToEightDotThree) {
    const std::pair<const char*, const char*> cases[] = {
        {"LONGFILENAME.TEXT", "LONGFILE.TEX"},
        {"A.B.C", "A.B"},
        {".PROFILE", ".PRO"},
        {"abc.def", "ABC.DEF"},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"ABCDEFGH.", "ABCDEFGH."},
        {"SUBDIRECTORY/X.Y", "SUBDIREC/X.Y"},
        {"A.B.C/LONGFILENAME.TEXT/X", "A.B/LONGFILE.TEX/X"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        std::string name = input;
        short_dos_name(name);
        EXPECT_EQ(name, expected) << input;
    }
}

TEST(NameConvert, LastComponentIsAfterTheLastSlashOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"A/B/C", "C"}, {"C", "C"}, {"A/", ""}, {"A\\B", "A\\B"}, {"/X", "X"},
    };
    for (const auto& [input, expected] : cases) EXPECT_STREQ(last_component(input), expected) << input;
}

}  // namespace
}  // namespace tolva
