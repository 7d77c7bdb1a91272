// Disk names to archive names: drive and leading slashes off, -j and -k applied.
#include <cstring>

#include "base/ascii.h"
#include "base/settings.h"
#include "select/select.h"

namespace tolva {

std::string internal_name(const std::string& external) {
    const char* t = external.c_str();
    if (external.size() >= 2 && t[1] == ':') t += 2;
    while (*t == '/' || *t == '\\') ++t;
    // Only '/' separates here: a pattern may still hold backslashes, and with
    // -j its directory part is kept rather than cut at them.
    if (!settings().record_paths) t = last_component(t);
    std::string name(t);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (settings().msdos_style) short_dos_name(name);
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
