// Entry point of the tolva executable.
#include "driver/driver.h"

int main(int argc, char** argv) { tolva::run_program(argc, argv); }
