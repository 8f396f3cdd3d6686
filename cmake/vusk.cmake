# Packages compile in unity batches of eight files, their test executables also with one shared
# precompiled header (GoogleTest and the standard headers the tests use): that cuts the parsing and
# the code generated again in every file for the same templates. So within one package's library,
# and within its tests, names in the files' anonymous namespaces must differ (shared ones go in a
# header); a package whose library or tests cannot be batched says NO_UNITY_LIB or NO_UNITY_TESTS.
if(VUSK_TESTS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vusk_test_pch.cpp CONTENT "")
  add_library(vusk_test_pch OBJECT ${CMAKE_BINARY_DIR}/vusk_test_pch.cpp)
  target_link_libraries(vusk_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(vusk_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>)
endif()

# vusk_test_executable(<target> [NO_UNITY]): the shared header and the unity batches for a test
# executable; NO_UNITY keeps its files apart.
function(vusk_test_executable target)
  cmake_parse_arguments(T "NO_UNITY" "" "" ${ARGN})
  target_precompile_headers(${target} REUSE_FROM vusk_test_pch)
  if(NOT T_NO_UNITY)
    vusk_unity(${target})
  endif()
endfunction()

function(vusk_unity target)
  if(VUSK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# vusk_package([NAME <name>] DEPS <targets...> [TEST_DEPS <targets...>] [DIRS <subfolders...>]
#              [NO_UNITY_LIB] [NO_UNITY_TESTS])
#
# Declares the package of the current directory: one static library from its *.cpp files
# (tests excluded) and, when *_test.cpp files exist, one GoogleTest executable.
# The floor folder and the client's domain folder are not part of the name: pkg/errors ->
# vusk_errors, engine/uploader -> vusk_uploader, client/files/packages -> vusk_client_packages,
# net/multiconnect/mpiface -> vusk_multiconnect_mpiface. NAME keeps a moved folder's old name.
function(vusk_package)
  cmake_parse_arguments(P "NO_UNITY_LIB;NO_UNITY_TESTS" "NAME" "DEPS;TEST_DEPS;DIRS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^(pkg|net|engine)/" "" rel "${rel}")
  string(REGEX REPLACE "^client/[^/]+/" "client/" rel "${rel}")
  string(REPLACE "/" "_" name "${rel}")
  if(P_NAME)
    set(name ${P_NAME})
  endif()
  set(target vusk_${name})

  # DIRS: subfolders that group the package's files; they build into the same library.
  set(globs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir IN LISTS P_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  list(TRANSFORM globs APPEND /*.cpp OUTPUT_VARIABLE source_globs)
  list(TRANSFORM globs APPEND /*_test.cpp OUTPUT_VARIABLE test_globs)
  file(GLOB all_sources CONFIGURE_DEPENDS ${source_globs})
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_globs})
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()

  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    if(NOT P_NO_UNITY_LIB)
      vusk_unity(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()

  # The package's floor is its top folder; vusk_check_floors() holds its links to it.
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vusk_floor_of(floor "${folder}")
  set_target_properties(${target} PROPERTIES VUSK_FLOOR ${floor} VUSK_FOLDER "${folder}")
  # A library outside test/ never includes what only tests may link.
  list(GET VUSK_FLOORS ${floor} floor_name)
  if(NOT floor_name STREQUAL "test")
    foreach(source IN LISTS lib_sources)
      file(STRINGS ${source} test_includes REGEX "^#include \"test/")
      if(test_includes)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
        message(SEND_ERROR "${shown} (library ${target}) includes a test header (${test_includes}): "
                           "code only tests use lives under test/")
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY VUSK_PACKAGES ${target})

  if(VUSK_TESTS AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(P_NO_UNITY_TESTS)
      vusk_test_executable(${target}_test NO_UNITY)
    else()
      vusk_test_executable(${target}_test)
    endif()
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "VUSK_SOURCE_DIR=${CMAKE_SOURCE_DIR};VUSK_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# The floors, lowest first: each top folder is one, and a package links only packages of its own
# floor or below (test/ last: only tests link it). vusk_check_floors(), called once every package
# is declared, fails the configure on a link that points up.
set(VUSK_FLOORS pkg net client engine service restapi app test)

# vusk_floor_of(<out> <folder>): the floor of a folder relative to the source root, as its index.
function(vusk_floor_of out folder)
  string(REGEX REPLACE "/.*" "" top "${folder}")
  list(FIND VUSK_FLOORS "${top}" floor)
  if(floor EQUAL -1)
    message(FATAL_ERROR "${folder}: a package folder must sit under one of the floors: ${VUSK_FLOORS}")
  endif()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

function(vusk_check_floors)
  get_property(packages GLOBAL PROPERTY VUSK_PACKAGES)
  foreach(target IN LISTS packages)
    get_target_property(floor ${target} VUSK_FLOOR)
    get_target_property(folder ${target} VUSK_FOLDER)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    foreach(dep IN LISTS links)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(dep_floor ${dep} VUSK_FLOOR)
      if(dep_floor STREQUAL "dep_floor-NOTFOUND" OR dep_floor LESS_EQUAL floor)
        continue()
      endif()
      get_target_property(dep_folder ${dep} VUSK_FOLDER)
      list(GET VUSK_FLOORS ${floor} name)
      list(GET VUSK_FLOORS ${dep_floor} dep_name)
      message(SEND_ERROR "${target} (${folder}, floor ${name}) links ${dep} (${dep_folder}, floor "
                         "${dep_name}), a higher floor: move the code, or hand it down through an interface")
    endforeach()
  endforeach()
endfunction()
