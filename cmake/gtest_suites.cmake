# qx_gtest_suites(<target> <prefix>): one ctest entry per test suite of a GoogleTest
# binary, named "<prefix>.<Suite>" and listed from the binary when ctest runs (as
# gtest_discover_tests does per test). A sanitizer test binary takes up to a second to
# start and to check for leaks at exit, more than most single tests take, so a suite
# runs its tests in one process. Run one test with the binary's --gtest_filter.
set(QX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(qx_gtest_suites target prefix)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(qx_binary [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${qx_binary}\")
  if(NOT EXISTS [==[${list_file}]==] OR NOT [==[${list_file}]==] IS_NEWER_THAN \"\${qx_binary}\")
    include([==[${QX_GTEST_SUITES_SCRIPT}]==])
    qx_write_suite_tests(\"\${qx_binary}\" [==[${list_file}]==] [==[${prefix}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
