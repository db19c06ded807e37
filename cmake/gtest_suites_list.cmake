# Run by ctest (see gtest_suites.cmake): lists a test binary's suites and writes one
# add_test per suite into `list_file`.
function(qx_write_suite_tests binary list_file prefix)
  execute_process(COMMAND "${binary}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${binary} failed (${status}):\n${errors}")
  endif()
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends in "." (a typed suite adds
    # "  # TypeParam = ..."); its tests' lines are indented.
    if(line MATCHES "^([^ ]+)\\.(  #.*)?$")
      set(name "${prefix}.${CMAKE_MATCH_1}")
      string(APPEND content
             "add_test([==[${name}]==] [==[${binary}]==] [==[--gtest_filter=${CMAKE_MATCH_1}.*]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 600)\n")
    endif()
  endforeach()
  if(content STREQUAL "")
    message(FATAL_ERROR "${binary} lists no tests")
  endif()
  file(WRITE "${list_file}" "${content}")
endfunction()
