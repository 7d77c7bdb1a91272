// A fresh selection, archive and settings per test, optionally in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/settings.h"
#include "select/select.h"
#include "support/entry_name_print.h"
#include "support/temp_tree.h"

namespace tolva {

inline void reset_selection() {
    mutable_settings() = RunSettings{};
    select_state() = SelectState{};
    archive_state().entries.clear();
    archive_state().sorted.clear();
}

// Adds old archive entries with these names and rebuilds the sorted table.
inline void set_archive_entries(const std::vector<std::string>& names) {
    ArchiveState& archive = archive_state();
    for (const std::string& n : names) {
        ArchiveEntry e;
        e.set_names(n, n);
        archive.entries.push_back(std::move(e));
    }
    archive.sorted.clear();
    for (ArchiveEntry& e : archive.entries) archive.sorted.push_back(&e);
    std::sort(archive.sorted.begin(), archive.sorted.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->name < b->name; });
}

inline std::vector<std::string> found_external_names() {
    std::vector<std::string> out;
    for (const FoundName& f : select_state().found) out.push_back(f.external_name());
    return out;
}

inline std::vector<std::string> found_names() {
    std::vector<std::string> out;
    for (const FoundName& f : select_state().found) out.push_back(f.name.str());
    return out;
}

class SelectTest : public ::testing::Test {
protected:
    void SetUp() override { reset_selection(); }
    void TearDown() override { reset_selection(); }
};

// Runs each test inside its own temporary directory.
class SelectDiskTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        ASSERT_TRUE(tree_.ok());
        dir_ = tree_.path();
        cwd_.emplace(tree_.path());
    }
    void TearDown() override {
        cwd_.reset();
        SelectTest::TearDown();
    }
    // Creates a file (and its parent directories) below the test directory.
    void make_file(const std::string& path) { tree_.write(path, "data"); }
    void make_dir(const std::string& path) { tree_.make_dir(path); }

    support::TempTree tree_;
    std::filesystem::path dir_;
    std::optional<support::ScopedWorkingDir> cwd_;
};

}  // namespace tolva
