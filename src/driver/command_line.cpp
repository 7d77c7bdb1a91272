// placeholder
#include <cstdlib>
#include "driver/driver.h"
namespace tolva {
void run_program(int, char**) { std::exit(0); }
void error_exit(ErrorCode code, const char*) { std::exit(code); }
}
