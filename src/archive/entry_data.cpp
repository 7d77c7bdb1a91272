// Where an entry's data begins: behind its local header, name and extra field.
#include "archive/archive.h"
#include "byte_order.h"
#include "signatures.h"

namespace tolva {

using byte_order::get16;
using byte_order::get32;

ErrorCode entry_data_start(int handle, const ArchiveEntry& e, std::int64_t* data_start) {
    unsigned char local[kLocalHeaderSize];
    if (input_read_at(handle, local, sizeof local, e.local_offset) != static_cast<long>(sizeof local))
        return ZE_READ_FAILURE;
    if (get32(local) != kLocalHeaderSignature) return ZE_BAD_STRUCTURE;
    // The local header's own lengths count, not the central header's: the
    // two extra fields may differ.
    *data_start = std::int64_t{e.local_offset} + std::int64_t{kLocalHeaderSize} + get16(local + 26) +
                  get16(local + 28);
    return ZE_OK;
}

}  // namespace tolva
