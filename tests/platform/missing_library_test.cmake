# The libraries are refused by a dlopen linked into the test program; the
# GDI+ module is loaded from the system folder.
target_link_libraries(${test_target} PRIVATE zr_refuse_dlopen)
add_dependencies(${test_target} zr_gdiplus)
# A libcurl whose global set-up fails, opened in libcurl's place.
add_library(zr_test_failing_curl MODULE ${CMAKE_CURRENT_SOURCE_DIR}/failing_curl.cpp)
target_compile_options(zr_test_failing_curl PRIVATE ${ZR_WARNING_FLAGS})
add_dependencies(${test_target} zr_test_failing_curl)
target_compile_definitions(${test_target} PRIVATE
  ZR_TEST_FAILING_CURL="$<TARGET_FILE:zr_test_failing_curl>")
