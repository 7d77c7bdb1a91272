// The command line: options and plain arguments, read left to right and acted on at once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "base/ascii.h"
#include "base/codepage.h"
#include "base/report.h"
#include "base/settings.h"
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

constexpr char kDefaultSuffixes[] = ".Z:.zip:.zoo:.arc";

void mark_all_entries() {
    for (ArchiveEntry& e : archive_state().entries) e.mark = true;
}

void run_check_names() {
    ErrorCode rc = check_names();
    if (rc == ZE_BAD_ARGUMENTS) error_exit(rc, "cannot repeat names in zip file");
    if (rc != ZE_OK) error_exit(rc, "was processing list of files");
}

// Hands one file name to gathering; -1 is only a warning.
void gather(std::string name) {
    int action = settings().action;
    int rc = (action == action_add || action == action_update) ? gather_pattern(name) : gather_name(name);
    if (rc == -1) {
        print_warning("name not matched: ", name.c_str());
    } else if (rc != 0) {
        error_exit(static_cast<ErrorCode>(rc), name.c_str());
    }
}

// The DOS form (code page 437) of a path given on the host; the run ends when it has none.
std::string dos_path(const std::string& arg, const char* what) {
    std::string dos;
    if (!utf8_to_cp437(arg, dos)) error_exit(ZE_BAD_ARGUMENTS, what);
    return dos;
}

void take_archive_name(const std::string& arg) {
    RunSettings& s = mutable_settings();
    s.archive_name = normalize_archive_name(dos_path(arg, "zip file name has no code page 437 form"));
    // A second archive name (after a -t behind the first) starts over on it.
    release_lists();
    ErrorCode rc = read_zipfile();
    if (rc != ZE_OK) error_exit(rc, s.archive_name->c_str());
    select_state().found.clear();
}

void parse_date(const char* arg) {
    int month = 0, day = 0, year = 0;
    if (std::sscanf(arg, "%2d%2d%2d", &month, &day, &year) != 3 || month < 1 || month > 12 || day < 1 ||
        day > 31)
        error_exit(ZE_BAD_ARGUMENTS, "invalid date entered for -t option");
    year += year < 80 ? 2000 : 1900;
    mutable_settings().date_cutoff = make_dos_time(year, month, day, 0, 0, 0);
}

void set_action(int action) {
    RunSettings& s = mutable_settings();
    if (s.action != action_add) error_exit(ZE_BAD_ARGUMENTS, "specify just one action");
    s.action = action;
}

void process_option_letters(const char* letters, ArgState& state) {
    RunSettings& s = mutable_settings();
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
        case 'd': set_action(action_delete); break;
        case 'f': set_action(action_freshen); break;
        case 'g': s.allow_grow = true; break;
        case 'h': show_help(); break;
        case 'i': s.method_choice = method_implode_only; break;
        case 'j': s.record_paths = false; break;
        case 'k': s.msdos_style = 2; break;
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
        case 'q': s.show_progress = false; break;
        case 'r': s.recurse_dirs = true; break;
        case 's': s.method_choice = method_shrink_only; break;
        case 't':
            if (s.date_cutoff != 0) error_exit(ZE_BAD_ARGUMENTS, "can only have one -t");
            state = expect_date;
            break;
        case 'u': set_action(action_update); break;
        case 'v': s.diagnostics = true; break;
        case 'x': {
            bool updating = s.action == action_update || s.action == action_freshen;
            if (!(state == names_given || (state == expect_names && updating)))
                error_exit(ZE_BAD_ARGUMENTS, "nothing to exclude (-x) from");
            if (state == expect_names) mark_all_entries();
            state = excluding;
            run_check_names();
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

// Steps after the last argument, up to the update run.
void finish_parsing(ArgState state) {
    RunSettings& s = mutable_settings();
    if (state == expect_archive || state == expect_temp_dir || state == expect_date) {
        release_lists();
        std::exit(0);
    }
    if (state == expect_names && (s.action == action_update || s.action == action_freshen)) mark_all_entries();
    if (state != excluding) run_check_names();
    release_sorted();
    if (s.action == action_delete &&
        (s.method_choice != method_choose || s.move_files || s.recurse_dirs || s.msdos_style != 0 ||
         s.ask_entry_comments || s.ask_archive_comment))
        error_exit(ZE_BAD_ARGUMENTS, "invalid option(s) used with -d");
    if (!s.temp_dir) {
        const std::string& a = *s.archive_name;
        std::size_t slash = a.rfind('/');
        std::size_t colon = a.rfind(':');
        if (slash != std::string::npos)
            s.temp_dir = a.substr(0, slash);
        else if (colon != std::string::npos)
            s.temp_dir = a.substr(0, colon + 1);
    }
    s.msdos_style = 1;
}

}  // namespace

std::string normalize_archive_name(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '\\') c = '/';
    std::size_t slash = out.rfind('/');
    std::size_t last = slash == std::string::npos ? 0 : slash + 1;
    if (out.find('.', last) == std::string::npos) out += ".zip";
    ascii_upper_in_place(out);
    return out;
}

void run_program(int argc, char** argv) {
    try {
        if (argc < 2) {
            show_help();
            std::exit(0);
        }
        install_interrupt_handler();
        ArgState state = expect_archive;
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            if (arg[0] == '-' && arg[1] != '\0') {
                process_option_letters(arg + 1, state);
                continue;
            }
            if (arg[0] == '-') {
                if (state == expect_archive || state == expect_temp_dir || state == expect_date)
                    error_exit(ZE_BAD_ARGUMENTS, "zip file cannot be stdin");
                std::string name;
                while (read_stdin_name(name)) gather(name);
                continue;
            }
            switch (state) {
            case expect_archive:
                take_archive_name(arg);
                state = expect_names;
                break;
            case expect_temp_dir:
                mutable_settings().temp_dir = dos_path(arg, "temporary path has no code page 437 form");
                state = expect_archive;
                break;
            case expect_date:
                parse_date(arg);
                state = expect_archive;
                break;
            case expect_names:
            case names_given:
            case excluding:
                gather(arg);
                if (state == expect_names) state = names_given;
                break;
            }
        }
        finish_parsing(state);
    } catch (const std::bad_alloc&) {
        error_exit(ZE_OUT_OF_MEMORY, "was processing arguments");
    }
    try {
        run_update();
    } catch (const std::bad_alloc&) {
        error_exit(ZE_OUT_OF_MEMORY, "was adding files to zip file");
    }
}

}  // namespace tolva
