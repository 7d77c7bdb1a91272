// A fresh selection, archive and options per test, optionally in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "select/select.h"
#include "support/entry_name_print.h"
#include "support/temp_tree.h"

namespace tolva {

// What gathering works on in a test: its own selection, old archive, options
// and reporter.
class SelectTest : public ::testing::Test {
protected:
    Selector sel() { return {state_, archive_, options_, reporter_}; }

    // A fresh selection and old archive; the options stay.
    void reset_selection() {
        state_ = SelectState{};
        archive_.entries.clear();
        archive_.sorted.clear();
    }

    // Adds old archive entries with these names and rebuilds the sorted table.
    void set_archive_entries(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            ArchiveEntry e;
            e.set_names(archive_.heads, n, n);
            archive_.entries.push_back(std::move(e));
        }
        archive_.sorted.clear();
        for (ArchiveEntry& e : archive_.entries) archive_.sorted.push_back(&e);
        std::sort(archive_.sorted.begin(), archive_.sorted.end(),
                  [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->name < b->name; });
    }

    std::vector<std::string> found_external_names() const {
        std::vector<std::string> out;
        for (const FoundName& f : state_.found) out.push_back(f.external_name());
        return out;
    }

    std::vector<std::string> found_names() const {
        std::vector<std::string> out;
        for (const FoundName& f : state_.found) out.push_back(f.name.str());
        return out;
    }

    SelectState state_;
    ArchiveState archive_;
    SelectOptions options_;
    Reporter reporter_;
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
