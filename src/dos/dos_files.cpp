// Deleting files and removing directories by name, with the name cache kept in step.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos_cleanup_host.h"
#include "dos_resolve.h"

namespace tolva {

int delete_file(const char* name) {
    if (name == nullptr) return -1;
    std::string host = dos_detail::resolve_name(name);
    if (::unlink(host.c_str()) != 0) {
        if (errno == ENOENT) dos_detail::cleanup_forget_host(host);
        return -1;
    }
    dos_detail::cache_note_removed(host);
    dos_detail::cleanup_forget_host(host);
    return 0;
}

int remove_directory(const char* name) {
    if (name == nullptr) return -1;
    std::string host = dos_detail::resolve_name(name);
    if (::rmdir(host.c_str()) != 0) return -1;
    dos_detail::cache_forget_directory(host);
    return 0;
}

}  // namespace tolva
