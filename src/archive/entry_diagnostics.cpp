// Verbose diagnostics of one entry read from an old archive.
#include "entry_diagnostics.h"

#include <cstdio>

#include "base/report.h"

namespace tolva {

namespace {

// Host systems whose version-made-by byte is not worth a remark.
bool quiet_host(unsigned host) { return host == 2 || host == 3 || host == 6; }

// Versions 1.0 and 1.1 written by an MS-DOS host.
bool plain_version(std::uint16_t v) { return v == 0x000A || v == 0x000B; }

}  // namespace

// Runs the checks in a fixed order, each independent of the others except the two on flags, so one
// entry can give several warnings. The entry is only read.
void print_entry_diagnostics(const ArchiveEntry& e) {
    char text[96];
    // The argument is evaluated before the call, so snprintf has already filled the shared buffer
    // when the lambda runs; a zero or negative result prints nothing.
    auto say = [&](int written) {
        if (written > 0) warn_entry(text, e);
    };

    unsigned made_host = e.version_made_by >> 8;
    // The high byte is the host, the low byte the version times ten: 0x0014 gives "version 2.0 on
    // system type 0", while 0x0314 is passed over because host 3 is quiet.
    if (!plain_version(e.version_made_by) && !quiet_host(made_host)) {
        unsigned v = e.version_made_by & 0xFF;
        say(std::snprintf(text, sizeof text, "made by version %d.%d on system type %d: ", int(v / 10),
                          int(v % 10), int(made_host)));
    }
    // No host is exempt here, so 0x0314 is reported, as version 2.0 on system type 3.
    if (!plain_version(e.version_needed)) {
        unsigned v = e.version_needed & 0xFF;
        say(std::snprintf(text, sizeof text, "needs unzip %d.%d on system type %d: ", int(v / 10), int(v % 10),
                          int(e.version_needed >> 8)));
    }
    // Differing flags are reported with both values, and the check for unusual bits is then
    // skipped.
    if (e.local_flags != e.flags) {
        say(std::snprintf(text, sizeof text, "local flags = 0x%04x, central = 0x%04x: ", unsigned(e.local_flags),
                          unsigned(e.flags)));
    } else if ((e.flags & 0xFFF8) != 0) {
        say(std::snprintf(text, sizeof text, "undefined bits used in flags = 0x%04x: ", unsigned(e.flags)));
    }
    if (e.method > 6) say(std::snprintf(text, sizeof text, "unknown compression method %u: ", unsigned(e.method)));
    if (e.disk_start != 0) say(std::snprintf(text, sizeof text, "starts on disk %u: ", unsigned(e.disk_start)));
    if ((e.internal_attributes & ~1u) != 0) {
        say(std::snprintf(text, sizeof text, "unknown internal attributes = 0x%04x: ",
                          unsigned(e.internal_attributes)));
    }
    // Hosts 2 and 3 may use the upper three bytes freely; host 6, though quiet above, may not. The
    // low byte is never reported.
    if (made_host != 2 && made_host != 3 && (e.external_attributes & 0xFFFFFF00u) != 0) {
        say(std::snprintf(text, sizeof text, "unknown external attributes = 0x%08lx: ",
                          static_cast<unsigned long>(e.external_attributes)));
    }
    if (e.local_extra_length != 0 || e.central_extra_length != 0) {
        // Equal lengths do not prove equal contents, so the reader's extra_shared decides; two
        // differing 9-byte fields reach the else branch and print 9 twice.
        if (e.local_extra_length == e.central_extra_length && e.parts().extra_shared) {
            say(std::snprintf(text, sizeof text, "has %d bytes of extra data: ", int(e.local_extra_length)));
        } else {
            say(std::snprintf(text, sizeof text, "local extra (%d bytes) != central extra (%d bytes): ",
                              int(e.local_extra_length), int(e.central_extra_length)));
        }
    }
}

}  // namespace tolva
