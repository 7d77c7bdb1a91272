// A fresh selection, archive and settings per test, optionally in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/settings.h"
#include "entry_name_print.h"
#include "select/select.h"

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
        char pattern[] = "/tmp/tolva-select-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
        SelectTest::TearDown();
    }
    // Creates a file (and its parent directories) below the test directory.
    void make_file(const std::string& path) {
        const std::filesystem::path p = dir_ / path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "data";
    }
    void make_dir(const std::string& path) { std::filesystem::create_directories(dir_ / path); }

    std::filesystem::path dir_;
    std::filesystem::path old_dir_;
};

}  // namespace tolva
