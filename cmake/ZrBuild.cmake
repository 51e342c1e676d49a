# Common compile settings and the helpers every subsystem uses.

set(ZR_WARNING_FLAGS -Wall -Wextra)
if(ZR_WERROR)
  list(APPEND ZR_WARNING_FLAGS -Werror)
endif()

# Reproducible floating point: no contraction into fused multiply-adds.
add_compile_options(-ffp-contract=off)

# A program records only the shared libraries it calls: the libraries the
# engine loads on first use (libtiff, lcms2, FreeType, ...) are linked for
# the tests and tools that call them themselves, and a program that does
# not is started without them. -O1 makes the dynamic linker's symbol
# tables smaller to search.
add_link_options(-Wl,--as-needed -Wl,-O1)

if(ZR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ZR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZR_BUILD_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zr_add_library(NAME [DEPS lib...])
# A static library from every .cpp in the calling folder (not recursing into
# subfolders that have a CMakeLists.txt of their own).
function(zr_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${ZR_WARNING_FLAGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# zr_add_tests(LABEL lib...)
# One GoogleTest program per NAME_test.cpp in the calling folder, linked with
# the given libraries; a NAME.cmake beside the test may add to the target
# (available there as ${test_target}).
function(zr_add_tests label)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    string(REPLACE "/" "_" prefix "${label}")
    set(test_target ${prefix}_${name})
    add_executable(${test_target} ${src})
    target_compile_options(${test_target} PRIVATE ${ZR_WARNING_FLAGS})
    target_link_libraries(${test_target} PRIVATE ${ARGN} zr_test_common
                          GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # No test opens a browser or a display unless it says so: a display
    # test's NAME.cmake sets test_environment without ZR_HEADLESS.
    set(test_environment
        "ZR_HEADLESS=1;ZR_URL_OPENER=${CMAKE_SOURCE_DIR}/tests/common/record_opener.sh")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cmake)
      include(${CMAKE_CURRENT_SOURCE_DIR}/${name}.cmake)
    endif()
    gtest_discover_tests(${test_target}
      PROPERTIES LABELS ${label} ENVIRONMENT "${test_environment}"
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endforeach()
endfunction()

# zr_add_benchmarks(lib...)
# One Google Benchmark program per NAME_bench.cpp in the calling folder; a
# NAME.cmake beside it may add to the target (${bench_target}).
function(zr_add_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    set(bench_target ${name})
    add_executable(${bench_target} ${src})
    target_compile_options(${bench_target} PRIVATE ${ZR_WARNING_FLAGS})
    target_compile_definitions(${bench_target} PRIVATE
      ZR_TEST_DATA_DIR="${ZR_TEST_DATA_DIR}")
    target_link_libraries(${bench_target} PRIVATE ${ARGN}
                          benchmark::benchmark benchmark::benchmark_main)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cmake)
      include(${CMAKE_CURRENT_SOURCE_DIR}/${name}.cmake)
    endif()
  endforeach()
endfunction()

find_package(Threads REQUIRED)
