// The driver's pure name operations: the archive name's stored form and cutting paths.
#include <gtest/gtest.h>

#include "driver_internal.h"

namespace tolva {
namespace {

// Tables of names drive the driver's name functions one row at a time, and a failing row prints
// its input. Normalizing yields the stored form, which new_archive_name then combines with the
// typed spelling to get the name to create. The last test pins the values a default-constructed
// RunSettings starts with.
TEST(NormalizeArchiveName, AddsZipToADotlessLastComponentAndUpperCases) {
    // Only a dot in the last component counts, so "a.b/c" still gains .ZIP while "a." does not.
    // The byte \xe9 passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"work\\old", "WORK/OLD.ZIP"}, {"a.b/c", "A.B/C.ZIP"}, {"x.zip", "X.ZIP"},   {"backup", "BACKUP.ZIP"},
        {"c:x", "C:X.ZIP"},            {"/abs/dir/f", "/ABS/DIR/F.ZIP"},             {"d.x/", "D.X/.ZIP"},
        {"\xe9t\xe9", "\xe9T\xe9.ZIP"}, {"a.", "A."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_archive_name(in), out) << in;
}

// The added suffix follows the typed letters: "ARC" gets .ZIP, but a lower-case letter ("Arc") or
// no letter at all ("2027") gives .zip.
TEST(NewArchiveName, SpellsTheFileAsTypedInTheStoredFormsDirectory) {
    // {typed, stored form, created as}
    const char* cases[][3] = {
        {"arc.zip", "ARC.ZIP", "arc.zip"},    {"arc", "ARC.ZIP", "arc.zip"},
        {"ARC", "ARC.ZIP", "ARC.ZIP"},        {"Arc", "ARC.ZIP", "Arc.zip"},
        {"2027", "2027.ZIP", "2027.zip"},     {"ARC.zip", "ARC.ZIP", "ARC.zip"},
        {"Work\\old", "WORK/OLD.ZIP", "WORK/old.zip"}, {"src/Dir/X1", "SRC/DIR/X1.ZIP", "SRC/DIR/X1.ZIP"},
        {"c:arc", "C:ARC.ZIP", "c:arc.zip"},  {"C:ARC", "C:ARC.ZIP", "C:ARC.ZIP"},
        {"\xe9t\xe9", "\xe9T\xe9.ZIP", "\xe9t\xe9.zip"}, {"a.", "A.", "a."},
    };
    for (const auto& [typed, stored, created] : cases) {
        EXPECT_EQ(normalize_archive_name(typed), stored) << typed;
        EXPECT_EQ(new_archive_name(stored, typed), created) << typed;
    }
}

// Without a slash the whole path goes: "DIR" becomes empty, as does "/F".
TEST(StripLastComponent, CutsAtTheLastSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"DIR/SUB/F1", "DIR/SUB"}, {"DIR", ""}, {"C:/DIR/F", "C:/DIR"}, {"/F", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        std::string path = in;
        strip_last_component(path);
        EXPECT_EQ(path, out) << in;
    }
}

TEST(RunSettings, DefaultsAreThoseOfAPlainAddRun) {
    const RunSettings s;
    EXPECT_EQ(s.action, action_add);
    EXPECT_EQ(s.compress_level, 5);
    EXPECT_EQ(s.method_choice, method_choose);
    EXPECT_EQ(s.msdos_style, msdos_off);
    EXPECT_TRUE(s.record_paths);
    EXPECT_FALSE(s.recurse_dirs || s.move_files || s.allow_grow || s.date_from_entries);
    EXPECT_EQ(s.date_cutoff, 0u);
    EXPECT_FALSE(s.store_suffixes || s.temp_dir || s.archive_name);
}

}  // namespace
}  // namespace tolva
