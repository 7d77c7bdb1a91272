// The run settings: written while the command line is parsed, read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolva {

using DosDateTime = std::uint32_t;

struct RunSettings {
    int action = 1;  // an Action of the selection: 1 add
    int compress_level = 5;
    int method_choice = -1;  // a MethodChoice of the compressor: -1 choose
    std::optional<std::string> store_suffixes;  // upper-cased list for -n
    bool record_paths = true;
    bool recurse_dirs = false;
    int msdos_style = 0;
    bool move_files = false;
    bool date_from_entries = false;
    DosDateTime date_cutoff = 0;
    bool ask_entry_comments = false;
    bool ask_archive_comment = false;
    bool allow_grow = false;
    bool show_progress = true;
    bool diagnostics = false;
    unsigned threads = 0;  // --threads=N; 0: TOLVA_THREADS, else every CPU the process may use
    bool test_archive = false;  // --test: decode what the run wrote before it counts, or test an archive
    std::optional<std::string> temp_dir;
    std::optional<std::string> archive_name;
};

// The process-wide settings. The command-line parser fills them in; after
// it, only the error exit and the finishing step write through
// mutable_settings(), to release the archive name and the temporary folder.
// Everything else reads settings().
const RunSettings& settings();
RunSettings& mutable_settings();

}  // namespace tolva
