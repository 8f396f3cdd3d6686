# vusk_package(DEPS <targets...> [TEST_DEPS <targets...>])
#
# Declares the package of the current directory: one static library from its *.cpp files
# (tests excluded) and, when *_test.cpp files exist, one GoogleTest executable.
# pkg/errors -> vusk_errors, client/packages -> vusk_client_packages,
# pkg/multiconnect/mpiface -> vusk_multiconnect_mpiface.
function(vusk_package)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^pkg/" "" rel "${rel}")
  string(REPLACE "/" "_" name "${rel}")
  set(target vusk_${name})

  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()

  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()

  if(VUSK_TESTS AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "VUSK_SOURCE_DIR=${CMAKE_SOURCE_DIR};VUSK_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
