// Private: holding off the interrupt signals while a file is created and registered.
#pragma once

#include "dos/dos.h"

namespace tolva::dos_detail {

using InterruptGuard = InterruptBlock;

}  // namespace tolva::dos_detail
