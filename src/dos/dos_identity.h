// Private: which file a status describes.
#pragma once

#include <sys/stat.h>

#include "dos/dos.h"

namespace tolva::dos_detail {

FileIdentity identity_of(const struct stat& st);

}  // namespace tolva::dos_detail
