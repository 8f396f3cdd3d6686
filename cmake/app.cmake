# The agent binary: main.cpp and the listener code at the root.
file(GLOB vusk_app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.cpp)
file(GLOB vusk_app_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*_test.cpp)
if(vusk_app_tests)
  list(REMOVE_ITEM vusk_app_sources ${vusk_app_tests})
endif()
add_executable(vusksrv ${vusk_app_sources})
target_include_directories(vusksrv PRIVATE ${CMAKE_SOURCE_DIR})
# Packages the entry point needs are listed here as they appear.
set(VUSK_APP_DEPS vusk_base vusk_errors)
target_link_libraries(vusksrv PRIVATE ${VUSK_APP_DEPS})

# Tests of the entry point run the built binary; they find it through VUSK_BINARY.
if(VUSK_TESTS AND vusk_app_tests)
  add_executable(vusksrv_test ${vusk_app_tests})
  target_link_libraries(vusksrv_test PRIVATE ${VUSK_APP_DEPS} GTest::gmock GTest::gtest_main)
  add_dependencies(vusksrv_test vusksrv)
  gtest_discover_tests(vusksrv_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VUSK_BINARY=$<TARGET_FILE:vusksrv>;VUSK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
