// The run's compressors, and compressing ahead while the names are gathered.
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "compress_pool.h"
#include "driver_internal.h"
#include "select/select.h"

namespace tolva {

namespace {

CompressOptions options_for(Run& run, Reporter* reporter, ThreadBudget& threads, std::optional<std::string> temp_dir) {
    const RunSettings& s = run.settings;
    CompressOptions options;
    options.level = s.compress_level;
    options.methods = s.method_choice;
    options.store_suffixes = s.store_suffixes;
    options.note_source = s.move_files;
    options.reporter = reporter;
    options.temp_dir = std::move(temp_dir);
    options.spill_memory = compressing_spill_memory();
    // A large file imploded alone takes every thread of the run that no
    // other file is using.
    options.threads = &threads;
    return options;
}

}  // namespace

RunCompressing::RunCompressing(Run& run, std::optional<std::string> temp_dir, bool own_reporter)
    : reporter(run.reporter.shows_progress(), run.reporter.shows_diagnostics()),
      threads(run_threads(run)),
      compressor(options_for(run, own_reporter ? &reporter : &run.reporter, threads, std::move(temp_dir))) {}

RunCompressing::~RunCompressing() = default;

bool RunCompressing::fits(const Run& run) const {
    const RunSettings& s = run.settings;
    const CompressOptions& o = compressor.options();
    return o.level == s.compress_level && o.methods == s.method_choice && o.store_suffixes == s.store_suffixes &&
           o.note_source == s.move_files && o.temp_dir == s.temp_dir &&
           reporter.shows_progress() == run.reporter.shows_progress() &&
           reporter.shows_diagnostics() == run.reporter.shows_diagnostics();
}

std::optional<std::string> default_temp_dir(const RunSettings& s) {
    const std::string& a = *s.archive_name;
    const std::size_t slash = a.rfind('/');
    const std::size_t colon = a.rfind(':');
    if (slash != std::string::npos) return a.substr(0, slash);
    if (colon != std::string::npos) return a.substr(0, colon + 1);
    return std::nullopt;
}

void start_compressing_ahead(Run& run) {
    RunState& rs = run.output;
    const RunSettings& s = run.settings;
    if (rs.ahead || !s.archive_name || run.selection.exclude_mode) return;
    // Found names are compressed in the order found only when no old entry
    // comes before them; freshen and delete compress none.
    if ((s.action != action_add && s.action != action_update) || !run.archive.entries.empty()) return;
    const unsigned threads = run_threads(run);
    if (threads <= 1) return;
    // The temporary directory as the run will have it (-b comes before the
    // archive's name); the files ahead make nothing in it until the names
    // are gathered.
    auto ahead = std::make_unique<RunCompressing>(run, s.temp_dir ? s.temp_dir : default_temp_dir(s), true);
    ahead->pool = std::make_unique<CompressPool>(std::vector<ArchiveEntry*>{}, threads, ahead->compressor, true);
    CompressPool* pool = ahead->pool.get();
    // The walk's thread and its helpers keep their CPUs.
    const unsigned listing = 1 + scan_threads(run);
    pool->limit_while_gathering(threads > listing ? threads - listing : 1);
    rs.pool = pool;  // the error exit stops it
    rs.ahead = std::move(ahead);
    run.selection.on_found = [pool](FoundName& f) { pool->add(&f); };
}

std::unique_ptr<RunCompressing> take_compressing_ahead(Run& run) {
    RunState& rs = run.output;
    run.selection.on_found = nullptr;
    std::unique_ptr<RunCompressing> ahead = std::move(rs.ahead);
    if (!ahead) return nullptr;
    if (rs.pool == ahead->pool.get()) rs.pool = nullptr;
    if (ahead->fits(run)) return ahead;
    // Options given after the names: what was done ahead is dropped.
    ahead->pool.reset();
    return nullptr;
}

}  // namespace tolva
