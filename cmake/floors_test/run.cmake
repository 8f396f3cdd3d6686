# The floor check's cases: each configures the tiny tree beside this file with its links and wants
# the configure to pass or to fail naming the upward link.
#   cmake -DWORK=<scratch folder> -P run.cmake
cmake_minimum_required(VERSION 3.25)  # keeps the empty fields of a case
# A case: <name>|<pass or fail>|<pkg/low links>|<engine/high links>|<pkg/ground links>.
set(cases
  "down|pass||vusk_low,vusk_ground|"
  "same_floor|pass|vusk_ground||"
  "up_from_a_static_library|fail|vusk_high||"
  "up_from_an_interface_library|fail|||vusk_high"
  "the_test_library|fail|vusk_test||")
set(failed 0)
file(REMOVE_RECURSE ${WORK})
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" f "${case}")
  list(GET f 0 name)
  list(GET f 1 want)
  set(defs)
  set(i 2)
  foreach(var LOW_DEPS HIGH_DEPS GROUND_DEPS)
    list(GET f ${i} deps)
    string(REPLACE "," ";" deps "${deps}")
    list(APPEND defs "-D${var}=${deps}")
    math(EXPR i "${i} + 1")
  endforeach()
  # One build folder for all cases: the compiler is looked at once.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK} ${defs}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(want STREQUAL "pass" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the configure failed:\n${err}")
    set(failed 1)
  elseif(want STREQUAL "fail" AND (rc EQUAL 0 OR NOT err MATCHES "links vusk_[a-z]+ \\([^)]*\\), a higher floor"))
    message(SEND_ERROR "${name}: the upward link was let through (exit ${rc}):\n${err}")
    set(failed 1)
  else()
    message(STATUS "${name}: ${want}, as it should")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the floor check failed a case")
endif()
