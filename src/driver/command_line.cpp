// The command line: options and plain arguments, read left to right and acted on at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "base/ascii.h"
#include "base/codepage.h"
#include "base/report.h"
#include "driver/driver.h"
#include "driver_internal.h"
#include "select/select.h"

namespace tolva {

namespace {

// What the next plain argument is.
enum ArgState {
    expect_archive = 0,
    expect_temp_dir = 1,
    expect_date = 2,
    expect_names = 3,
    names_given = 4,
    excluding = 5,
};

// The state of reading the arguments.
struct Parse {
    Run& run;
    ArgState state = expect_archive;
    char list_end = '\n';       // what ends a name in a --names-from list ('\0' with --null)
    bool options_ended = false;  // after "--" every argument is a plain one
    bool threads_given = false;  // --threads stands somewhere before any "--"
};

constexpr char kDefaultSuffixes[] = ".Z:.zip:.zoo:.arc";

void mark_all_entries(Run& run) {
    for (ArchiveEntry& e : run.archive.entries) e.mark = true;
}

void run_check_names(Run& run) {
    ErrorCode rc = check_names(run.selection);
    if (rc == ZE_BAD_ARGUMENTS) error_exit(rc, "cannot repeat names in zip file");
    if (rc != ZE_OK) error_exit(rc, "was processing list of files");
}

// Hands one file name to gathering; a name that matched nothing is only a warning.
void gather(Run& run, std::string name) {
    start_compressing_ahead(run);
    run.selection.scan_threads = scan_threads(run);
    const Selector sel = run.selector();
    const Action action = sel.options.action;
    const Gathered g =
        (action == action_add || action == action_update) ? gather_pattern(sel, name) : gather_name(sel, name);
    if (g.error != ZE_OK) error_exit(g.error, name.c_str());
    if (!g.matched) print_warning("name not matched: ", name.c_str());
}

// The DOS form (code page 437) of a path given on the host; the run ends when it has none.
std::string dos_path(const std::string& arg, const char* what) {
    std::string dos;
    if (!utf8_to_cp437(arg, dos)) error_exit(ZE_BAD_ARGUMENTS, what);
    return dos;
}

// True when the archive name ends in a separator or a drive, or is empty:
// its suffix alone would become a hidden ".ZIP" in that directory.
bool names_no_file(const std::string& name) {
    std::size_t last = name.find_last_of("/\\");
    last = last == std::string::npos ? 0 : last + 1;
    if (last == 0 && name.size() >= 2 && name[1] == ':') last = 2;
    return last == name.size();
}

void take_archive_name(Run& run, const std::string& arg) {
    RunSettings& s = run.settings;
    const std::string dos = dos_path(arg, "zip file name has no code page 437 form");
    if (names_no_file(dos)) error_exit(ZE_BAD_ARGUMENTS, ("zip file name has no file part: " + dos).c_str());
    s.archive_name = normalize_archive_name(dos);
    run.output.new_archive_name = new_archive_name(*s.archive_name, dos);
    // A second archive name (after a -t behind the first) starts over on it.
    release_lists(run);
    lock_and_read_archive(run);
    run.selection.found.clear();
}

void parse_date(Run& run, const char* arg) {
    int month = 0, day = 0, year = 0;
    if (std::sscanf(arg, "%2d%2d%2d", &month, &day, &year) != 3 || month < 1 || month > 12 || day < 1 ||
        day > 31)
        error_exit(ZE_BAD_ARGUMENTS, "invalid date entered for -t option");
    year += year < 80 ? 2000 : 1900;
    run.settings.date_cutoff = make_dos_time(year, month, day, 0, 0, 0);
}

void set_action(Run& run, Action action) {
    RunSettings& s = run.settings;
    if (s.action != action_add) error_exit(ZE_BAD_ARGUMENTS, "specify just one action");
    s.action = action;
}

void process_option_letters(Run& run, const char* letters, ArgState& state) {
    RunSettings& s = run.settings;
    for (const char* p = letters; *p; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            s.compress_level = c - '0';
            continue;
        }
        switch (c) {
        case 'b':
            if (state != expect_archive) error_exit(ZE_BAD_ARGUMENTS, "use -b before zip file name");
            state = expect_temp_dir;
            break;
        case 'c': s.ask_entry_comments = true; break;
        case 'd': set_action(run, action_delete); break;
        case 'f': set_action(run, action_freshen); break;
        case 'g': s.allow_grow = true; break;
        case 'h': show_help(); break;
        case 'i': s.method_choice = method_implode_only; break;
        case 'j': s.record_paths = false; break;
        case 'k': s.msdos_style = msdos_short_names; break;
        case 'l': show_notice(); break;
        case 'm': s.move_files = true; break;
        case 'n': {
            const char* env = std::getenv("NOZIP");
            std::string list = env ? env : kDefaultSuffixes;
            ascii_upper_in_place(list);
            s.store_suffixes = list;
            break;
        }
        case 'o': s.date_from_entries = true; break;
        case 'p': break;
        case 'q': run.reporter.set_progress(false); break;
        case 'r': s.recurse_dirs = true; break;
        case 's': s.method_choice = method_shrink_only; break;
        case 't':
            if (s.date_cutoff != 0) error_exit(ZE_BAD_ARGUMENTS, "can only have one -t");
            state = expect_date;
            break;
        case 'u': set_action(run, action_update); break;
        case 'v': run.reporter.set_diagnostics(true); break;
        case 'x': {
            bool updating = s.action == action_update || s.action == action_freshen;
            if (!(state == names_given || (state == expect_names && updating)))
                error_exit(ZE_BAD_ARGUMENTS, "nothing to exclude (-x) from");
            if (state == expect_names) mark_all_entries(run);
            state = excluding;
            run_check_names(run);
            break;
        }
        case 'z': s.ask_archive_comment = true; break;
        default: {
            char context[32];
            std::snprintf(context, sizeof context, "no such option: %c", c);
            error_exit(ZE_BAD_ARGUMENTS, context);
        }
        }
    }
}

// ---- Long options ------------------------------------------------------------
//
// "--name", "--name=value" or "--name value". To add one, write its action and
// add a row to the table; --help lists the rows.

void end_after_screen(Run& run) {
    release_lists(run);
    std::exit(0);
}

void long_help(const char*, Parse&);

void long_version(const char*, Parse& p) {
    std::printf("TOLVA %s\n", TOLVA_VERSION);
    end_after_screen(p.run);
}

// Names of a list, one per record; they count as names given on the command
// line, so -x may follow and -u or -f work on the listed names only.
void long_names_from(const char* file, Parse& p) {
    if (p.state == expect_archive || p.state == expect_temp_dir || p.state == expect_date)
        error_exit(ZE_BAD_ARGUMENTS, "use --names-from after zip file name");
    const bool from_stdin = std::strcmp(file, "-") == 0;
    const std::string list = from_stdin ? "-" : dos_path(file, "list file name has no code page 437 form");
    Stream* in = from_stdin ? stdin : stream_open(list.c_str(), "rb");
    if (in == nullptr) error_exit(ZE_FILE_NOT_FOUND, list.c_str());
    std::string name;
    while (read_listed_name(in, p.list_end, name)) {
        // Without --null a NUL-separated list reads as one name full of NULs.
        if (name.find('\0') != std::string::npos) error_exit(ZE_BAD_ARGUMENTS, "NUL in a listed name: use --null");
        gather(p.run, name);
    }
    const bool failed = stream_error(in) != 0;
    if (!from_stdin) stream_discard(in);
    if (failed) error_exit(ZE_READ_FAILURE, list.c_str());
    if (p.state == expect_names) p.state = names_given;
}

// Taken before the arguments are read (see take_whole_run_options), so that it
// acts on every list wherever it stands.
void long_null(const char*, Parse&) {}

void long_threads(const char* value, Parse& p) {
    p.run.settings.threads = parse_thread_count(value, "invalid thread count for --threads, not from 1 to 256");
}

void long_test(const char*, Parse& p) { p.run.settings.test_archive = true; }

struct LongOption {
    const char* name;        // without the leading "--"
    const char* value_name;  // shown in the help; null when the option takes no value
    void (*apply)(const char* value, Parse& p);
    const char* help;
};

constexpr LongOption kLongOptions[] = {
    {"names-from", "FILE", long_names_from, "read names from FILE, one per line (- for stdin)"},
    {"null", nullptr, long_null, "names in --names-from lists end with NUL (find -print0)"},
    {"threads", "N", long_threads, "compress with N threads, 1 to 256 (default: every CPU)"},
    {"test", nullptr, long_test, "decode the new entries before the archive is replaced; alone: test it"},
    {"help", nullptr, long_help, "show this help and end"},
    {"version", nullptr, long_version, "show the version and end"},
};

void long_help(const char*, Parse& p) {
    show_help();
    for (const LongOption& o : kLongOptions) {
        std::string usage = std::string("--") + o.name + (o.value_name ? std::string("=") + o.value_name : "");
        std::printf("  %-18s  %s\n", usage.c_str(), o.help);
    }
    std::printf("  %-18s  %s\n", "--", "end of options: the arguments after it are names");
    end_after_screen(p.run);
}

void long_option_error(const char* what, std::string_view name) {
    std::string context = std::string(what) + ": --" + std::string(name);
    error_exit(ZE_BAD_ARGUMENTS, context.c_str());
}

// argv[i] begins with "--" and has more after it; i moves past a separate value.
void take_long_option(int argc, char** argv, int& i, Parse& p) {
    const std::string_view arg = argv[i] + 2;
    const std::string_view name = arg.substr(0, arg.find('='));
    const LongOption* option = nullptr;
    for (const LongOption& o : kLongOptions)
        if (name == o.name) option = &o;
    if (option == nullptr) long_option_error("no such option", name);
    const char* value = name.size() < arg.size() ? argv[i] + 2 + name.size() + 1 : nullptr;
    if (option->value_name == nullptr && value != nullptr) long_option_error("option takes no value", name);
    if (option->value_name != nullptr && value == nullptr) {
        if (i + 1 >= argc) long_option_error("option needs a value", name);
        value = argv[++i];
    }
    option->apply(value, p);
}

// Long options that act on the whole run wherever they stand, and whether
// --threads is given (so that the environment's count does not count).
void take_whole_run_options(int argc, char** argv, Parse& p) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--null") == 0) p.list_end = '\0';
        if (std::strcmp(argv[i], "--threads") == 0 || std::strncmp(argv[i], "--threads=", 10) == 0)
            p.threads_given = true;
    }
}

// Steps after the last argument, up to the update run.
void finish_parsing(Run& run, ArgState state) {
    RunSettings& s = run.settings;
    if (state == expect_archive || state == expect_temp_dir || state == expect_date) {
        release_lists(run);
        std::exit(0);
    }
    if (state == expect_names && (s.action == action_update || s.action == action_freshen)) mark_all_entries(run);
    if (state != excluding) run_check_names(run);
    report_left_out_twins(run.selector());
    release_sorted(run.archive);
    if (s.action == action_delete &&
        (s.method_choice != method_choose || s.move_files || s.recurse_dirs || s.msdos_style != msdos_off ||
         s.ask_entry_comments || s.ask_archive_comment))
        error_exit(ZE_BAD_ARGUMENTS, "invalid option(s) used with -d");
    if (!s.temp_dir) s.temp_dir = default_temp_dir(s);
    s.msdos_style = msdos_entries;
}

}  // namespace

namespace {

// The archive name as typed, '\\' turned into '/', and the suffix that a
// dotless last component gets: ".ZIP" for a component that has capitals and
// no small letter, ".zip" for any other.
std::string with_suffix_as_typed(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '\\') c = '/';
    std::size_t slash = out.rfind('/');
    std::size_t last = slash == std::string::npos ? 0 : slash + 1;
    if (out.find('.', last) != std::string::npos) return out;
    // A drive letter is no part of the file's name.
    if (last == 0 && out.size() >= 2 && out[1] == ':') last = 2;
    bool small = false, capital = false;
    for (std::size_t i = last; i < out.size(); ++i) {
        small = small || (out[i] >= 'a' && out[i] <= 'z');
        capital = capital || (out[i] >= 'A' && out[i] <= 'Z');
    }
    return out + (capital && !small ? ".ZIP" : ".zip");
}

}  // namespace

std::string normalize_archive_name(const std::string& name) {
    std::string out = with_suffix_as_typed(name);
    ascii_upper_in_place(out);
    return out;
}

std::string new_archive_name(const std::string& archive_name, const std::string& typed) {
    // DOS keeps no case, the host does: the directory is the one the stored
    // form names (found whatever its case), the file is spelled as typed.
    const std::string spelled = with_suffix_as_typed(typed);
    const std::size_t slash = archive_name.rfind('/');
    if (slash == std::string::npos) return spelled;
    return archive_name.substr(0, slash + 1) + spelled.substr(spelled.rfind('/') + 1);
}

void run_program(int argc, char** argv) {
    // The process ends with the run, through the finishing step or the error
    // exit, so the run is never destroyed while anything may still reach it.
    Run run;
    set_exiting_run(run);
    try {
        if (argc < 2) {
            show_help();
            std::exit(0);
        }
        install_interrupt_handler();
        Parse p{run};
        ArgState& state = p.state;
        take_whole_run_options(argc, argv, p);
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            if (!p.options_ended && std::strcmp(arg, "--") == 0) {
                p.options_ended = true;
                continue;
            }
            if (!p.options_ended && arg[0] == '-' && arg[1] == '-') {
                take_long_option(argc, argv, i, p);
                continue;
            }
            if (!p.options_ended && arg[0] == '-' && arg[1] != '\0') {
                process_option_letters(run, arg + 1, state);
                continue;
            }
            if (!p.options_ended && arg[0] == '-') {
                if (state == expect_archive || state == expect_temp_dir || state == expect_date)
                    error_exit(ZE_BAD_ARGUMENTS, "zip file cannot be stdin");
                std::string name;
                while (read_stdin_name(name)) gather(run, name);
                continue;
            }
            switch (state) {
            case expect_archive:
                // A bad count in the environment is told before the archive
                // is read and any name is warned about.
                if (!p.threads_given) check_thread_environment();
                take_archive_name(run, arg);
                state = expect_names;
                break;
            case expect_temp_dir:
                run.settings.temp_dir = dos_path(arg, "temporary path has no code page 437 form");
                state = expect_archive;
                break;
            case expect_date:
                parse_date(run, arg);
                state = expect_archive;
                break;
            case expect_names:
            case names_given:
            case excluding:
                gather(run, arg);
                if (state == expect_names) state = names_given;
                break;
            }
        }
        if (state == expect_names && run.settings.test_archive && run.settings.action == action_add)
            run_test_only(run);
        finish_parsing(run, state);
    } catch (const std::bad_alloc&) {
        error_exit(ZE_OUT_OF_MEMORY, "was processing arguments");
    }
    try {
        run_update(run);
    } catch (const std::bad_alloc&) {
        error_exit(ZE_OUT_OF_MEMORY, "was adding files to zip file");
    }
}

}  // namespace tolva
