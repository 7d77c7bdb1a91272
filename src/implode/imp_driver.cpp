// Placeholder entry points until the implode coder lands: every call fails.
#include "implode/implode.h"

namespace tolva {
ErrorCode imp_setup(std::int32_t, int) { return ZE_INTERNAL_LOGIC; }
ErrorCode imp_p1(const unsigned char*, int) { return ZE_INTERNAL_LOGIC; }
ErrorCode imp_size(std::uint32_t*, std::uint8_t*) { return ZE_INTERNAL_LOGIC; }
ErrorCode imp_p2(Stream*) { return ZE_INTERNAL_LOGIC; }
ErrorCode imp_clear() { return ZE_OK; }
}  // namespace tolva
