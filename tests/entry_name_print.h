// Moved to the shared test support; this name stays for tests that still include it.
#pragma once

#include "support/entry_name_print.h"
