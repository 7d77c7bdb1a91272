# Proves that a release build leaves the fault seam out: it is configured as a
# release is (no tests), and its binary must not fail when TOLVA_FAULTS asks
# for the first write to fail, nor know the variable's name at all.
# Arguments: -DSOURCE=<source tree> -DBUILD=<scratch build directory>.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${BUILD}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BUILD}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DTOLVA_TESTS=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "release configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD}" --target tolva --parallel 4
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "release build failed:\n${out}")
endif()

file(STRINGS "${BUILD}/tolva" named REGEX "TOLVA_FAULTS")
if(named)
  message(FATAL_ERROR "the release binary reads TOLVA_FAULTS")
endif()

set(work "${BUILD}/run")
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/a.txt" "a file that the planned fault would keep out\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TOLVA_FAULTS=write:1,create:1 "${BUILD}/tolva" -q x.zip a.txt
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${work}/x.zip")
  message(FATAL_ERROR "the release binary honoured TOLVA_FAULTS: status ${rc}, ${err}")
endif()
file(REMOVE_RECURSE "${BUILD}")
message(STATUS "release build has no fault seam")
