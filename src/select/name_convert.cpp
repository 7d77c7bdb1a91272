// Disk names to archive names: drive and leading slashes off, ".." resolved, -j and -k applied.
#include <cstring>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/codepage.h"
#include "select/select.h"

namespace tolva {

namespace {

bool has_dotdot_component(const std::string& name) {
    for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at + 1)) {
        const bool starts = at == 0 || name[at - 1] == '/';
        const bool ends = at + 2 == name.size() || name[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

bool resolve_dotdot(std::string& name) {
    if (!has_dotdot_component(name)) return false;
    // Components kept so far. A ".." cancels the nearest real component behind
    // it (with the "." and empty ones in between); with none to cancel it is
    // dropped. A kept component is never "..".
    std::vector<std::string_view> kept;
    bool dropped = false;
    const std::string_view all = name;
    for (std::size_t pos = 0;;) {
        const std::size_t slash = all.find('/', pos);
        const std::string_view part = all.substr(pos, slash == std::string_view::npos ? all.npos : slash - pos);
        if (part == "..") {
            std::size_t real = kept.size();
            while (real > 0 && (kept[real - 1] == "." || kept[real - 1].empty())) --real;
            if (real > 0)
                kept.resize(real - 1);
            else
                dropped = true;
        } else {
            kept.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // "A/..//B" leaves an empty first component: no name starts with '/'.
    const std::size_t start = out.find_first_not_of('/');
    name = start == std::string::npos ? std::string() : out.substr(start);
    return dropped;
}

std::string internal_name(const std::string& external, const SelectOptions& options, bool* dropped_leading) {
    // A host name is the entry's stored name as it is, after its mark.
    const char* t = external.c_str() + (is_host_named(external) ? 1 : 0);
    if (std::strlen(t) >= 2 && t[1] == ':') t += 2;
    while (*t == '/' || *t == '\\') ++t;
    // Only '/' separates here: a pattern may still hold backslashes, and with
    // -j its directory part is kept rather than cut at them.
    if (!options.record_paths) t = last_component(t);
    std::string name(t);
    for (char& c : name)
        if (c == '\\') c = '/';
    // Extractors refuse or rewrite names that climb with "..", so none is
    // stored: pairs "X/.." cancel, and leading ones are dropped.
    const bool dropped = resolve_dotdot(name);
    if (dropped_leading) *dropped_leading = dropped;
    if (options.msdos_style != msdos_off) short_dos_name(name);
    return name;
}

void short_dos_name(std::string& name) {
    // Position in the current component: 0-7 base, 8 base full, 9-11 extension,
    // 12 and above: the rest of the component is dropped.
    int position = 0;
    std::size_t kept = 0;
    for (char c : name) {
        if (c == '/') {
            name[kept++] = c;
            position = 0;
        } else if (c == '.') {
            if (position < 9) {
                name[kept++] = c;
                position = 9;
            } else {
                position = 12;
            }
        } else if (position >= 12 || position == 8) {
            // dropped
        } else {
            name[kept++] = ascii_upper(c);
            ++position;
        }
    }
    name.resize(kept);
}

const char* last_component(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

}  // namespace tolva
