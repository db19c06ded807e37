# Precompiled headers: most files of an area start with the same standard, Boost and
# JSON headers, and parsing them again in every file cost seconds each. QX_PCH=OFF
# builds without them (to check that every file includes what it uses).
option(QX_PCH "Precompile the headers most files of an area include" ON)
set(QX_PCH_STD <algorithm> <chrono> <cmath> <cstdint> <functional> <limits> <map> <memory> <mutex>
    <optional> <span> <string> <string_view> <utility> <variant> <vector> <tl/expected.hpp>)
set(QX_PCH_JSON ${CMAKE_SOURCE_DIR}/libs/model/include/qx/model/json_codec.hpp)
set(QX_PCH_ASIO <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
    <boost/asio/experimental/awaitable_operators.hpp>)
set(QX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# Sources compile in batches: most of a file's compile time is what every file of a target
# repeats (loading the precompiled header, then instantiating and emitting again the
# templates it declares: the Asio and coroutine machinery, the JSON codec, GoogleTest and
# the fixtures), so a batch costs little more than one file. Test binaries batch three
# files to a unit (the app's heavier test files two); libraries batch `QX_UNITY_LIB_BATCH`,
# and files that are slow alone stay alone (`qx_unity_alone`), so that no unit holds the
# build's tail. Names at file scope must therefore differ between neighbouring files.
# QX_UNITY=OFF compiles each file on its own (to check that every file includes what it
# uses, and for quick rebuilds of one file).
option(QX_UNITY "Compile sources in batches" ON)
set(QX_UNITY_LIB_BATCH 4)
function(qx_unity target batch)
  if(QX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC takes a batched source for a header and warns when a coroutine frame of one of
    # its functions holds a type of the file's anonymous namespace; alone it would not.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# qx_unity_alone(<target> <file>...): sources of the target compiled on their own even
# when it compiles in batches.
function(qx_unity_alone target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# qx_pch(<target> <header>...): the target's precompiled headers, when enabled.
function(qx_pch target)
  if(QX_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # Clang stamps a precompiled header with its build time and refuses it once the
    # stamp differs, which ccache cannot reproduce from its cache.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
endfunction()

# qx_area(<area> DEPS ... PRIVATE_DEPS ... TEST_DEPS ... PCH ... TEST_KIT ...):
# one static library per area (target qx_<area>, alias qx::<area>) from libs/<area>/src/*.cpp,
# and one GoogleTest binary from libs/<area>/tests/*.cpp with every suite registered in ctest.
# PCH: headers precompiled for both (besides the standard ones; the tests add GoogleTest).
# TEST_KIT: sources under tests/ that other areas' tests use too (the stand-in servers);
# they are built once, into qx_<area>_test_kit, which this area's tests link and other
# areas' tests name in TEST_DEPS.
# Files are globbed so that adding a source or a test needs no edit here.
function(qx_area area)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;PCH;TEST_KIT" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(qx_${area} STATIC ${srcs})
    target_include_directories(qx_${area} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(qx_${area} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    qx_pch(qx_${area} ${QX_PCH_STD} ${ARG_PCH})
    qx_unity(qx_${area} ${QX_UNITY_LIB_BATCH})
  else()
    add_library(qx_${area} INTERFACE)
    target_include_directories(qx_${area} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(qx_${area} INTERFACE ${ARG_DEPS})
  endif()
  add_library(qx::${area} ALIAS qx_${area})

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(QX_BUILD_TESTS AND tests)
    set(kit)
    if(ARG_TEST_KIT)
      list(TRANSFORM ARG_TEST_KIT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
      list(REMOVE_ITEM tests ${ARG_TEST_KIT})
      set(kit qx_${area}_test_kit)
      add_library(${kit} STATIC ${ARG_TEST_KIT})
      target_include_directories(${kit} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests ${QX_TEST_SUPPORT_DIR}
                                 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${kit} PUBLIC qx::${area} PRIVATE ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS})
      target_compile_options(${kit} PRIVATE ${QX_TEST_COMPILE_OPTIONS})
      if(QX_PCH)
        target_precompile_headers(${kit} REUSE_FROM qx_${area})
      endif()
    endif()
    add_executable(qx_${area}_tests ${tests})
    target_include_directories(qx_${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
                               ${QX_TEST_SUPPORT_DIR})
    target_link_libraries(qx_${area}_tests PRIVATE qx::${area} ${kit} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_link_options(qx_${area}_tests PRIVATE ${QX_TEST_LINK_OPTIONS})
    target_compile_options(qx_${area}_tests PRIVATE ${QX_TEST_COMPILE_OPTIONS})
    qx_pch(qx_${area}_tests ${QX_PCH_STD} ${ARG_PCH} ${QX_PCH_TEST})
    qx_unity(qx_${area}_tests 3)
    target_compile_definitions(qx_${area}_tests PRIVATE QX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    qx_gtest_suites(qx_${area}_tests ${area})
  endif()
endfunction()
