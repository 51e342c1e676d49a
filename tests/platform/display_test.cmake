# Windows on an X server of the test's own: no ZR_HEADLESS; the test reads
# the server's bell and cursor through Xlib's keyboard and XFixes calls.
# LeakSanitizer passes over what the X and font libraries keep.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_X11_TEST REQUIRED IMPORTED_TARGET x11 xfixes)
target_link_libraries(${test_target} PRIVATE PkgConfig::ZR_X11_TEST)
add_dependencies(${test_target} zr_winhlp32)
set(test_environment
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/common/x11_lsan.supp")
zr_add_resources(${test_target} ${CMAKE_CURRENT_SOURCE_DIR}/user/dialogs.rc)
# The other program the keyboard tests run beside the test's own windows.
add_executable(platform_display_other_program
               ${CMAKE_CURRENT_SOURCE_DIR}/display_other_program.cpp)
target_compile_options(platform_display_other_program PRIVATE ${ZR_WARNING_FLAGS})
target_link_libraries(platform_display_other_program PRIVATE zr_platform Threads::Threads)
add_dependencies(${test_target} platform_display_other_program)
target_compile_definitions(${test_target} PRIVATE
  ZR_OTHER_PROGRAM="$<TARGET_FILE:platform_display_other_program>")
