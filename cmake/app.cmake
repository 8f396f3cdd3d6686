# The agent binary: main.cpp, with the rest of the root's code (flags, start-up checks, the
# listener) in one library that the binary and its tests share.
file(GLOB vusk_app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.cpp)
file(GLOB vusk_app_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*_test.cpp)
if(vusk_app_tests)
  list(REMOVE_ITEM vusk_app_sources ${vusk_app_tests})
endif()
list(REMOVE_ITEM vusk_app_sources ${CMAKE_SOURCE_DIR}/main.cpp)

# Packages the entry point needs are listed here as they appear.
set(VUSK_APP_DEPS vusk_base vusk_errors vusk_logging vusk_misc vusk_misc_versioncheck vusk_restapi vusk_restapi_handlers
    vusk_restapi_operations vusk_service vusk_session vusk_storage vusk_yml vusk_transport CURL::libcurl fmt::fmt)

add_library(vusk_app STATIC ${vusk_app_sources})
target_include_directories(vusk_app PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vusk_app PUBLIC ${VUSK_APP_DEPS})

add_executable(vusksrv ${CMAKE_SOURCE_DIR}/main.cpp)
target_link_libraries(vusksrv PRIVATE vusk_app)

# Values fixed at build time.
set(VUSK_VERSION_NUMBER "0.1.0" CACHE STRING "Release version number of the agent")
set(VUSK_VERSION_CHECK_URL "" CACHE STRING "Address of the version-check document (empty: none)")
set(VUSK_HIDE_SERVICE_CMD_ARGS "" CACHE STRING "Any value but empty or false hides the service flags")
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE vusk_githash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE vusk_git_rc)
if(NOT vusk_git_rc EQUAL 0 OR NOT vusk_githash)
  set(vusk_githash "0000000000000000000000000000000000000000")
endif()
string(TIMESTAMP vusk_buildstamp "%Y-%m-%dT%H:%M:%SZ" UTC)
set_source_files_properties(${CMAKE_SOURCE_DIR}/build_info.cpp PROPERTIES COMPILE_DEFINITIONS
  "VUSK_VERSION_NUMBER=\"${VUSK_VERSION_NUMBER}\";VUSK_VERSION_GITHASH=\"${vusk_githash}\";VUSK_VERSION_BUILDSTAMP=\"${vusk_buildstamp}\";VUSK_VERSION_CHECK_URL=\"${VUSK_VERSION_CHECK_URL}\";VUSK_HIDE_SERVICE_CMD_ARGS=\"${VUSK_HIDE_SERVICE_CMD_ARGS}\"")

# Tests of the entry point: unit tests of the library, and runs of the built binary, which
# they find through VUSK_BINARY.
if(VUSK_TESTS AND vusk_app_tests)
  add_executable(vusksrv_test ${vusk_app_tests})
  target_link_libraries(vusksrv_test PRIVATE vusk_app vusk_test GTest::gmock GTest::gtest_main)
  add_dependencies(vusksrv_test vusksrv)
  vusk_test_executable(vusksrv_test)
  gtest_discover_tests(vusksrv_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VUSK_BINARY=$<TARGET_FILE:vusksrv>;VUSK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
