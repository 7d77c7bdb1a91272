// Storage of the process-wide run settings.
#include "base/settings.h"

namespace tolva {

namespace {
RunSettings g_settings;
}

const RunSettings& settings() { return g_settings; }
RunSettings& mutable_settings() { return g_settings; }

}  // namespace tolva
