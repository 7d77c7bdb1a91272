// Private: the cleanup registry by host path, for the layer's own use.
#pragma once

#include <string>

namespace tolva::dos_detail {

// Registers / forgets an already resolved host path.
bool cleanup_register_host(const std::string& host_path);
void cleanup_forget_host(const std::string& host_path);

}  // namespace tolva::dos_detail
