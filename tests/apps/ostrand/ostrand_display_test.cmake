# Shows the dialog on an X server of the test's own: no ZR_HEADLESS, and
# LeakSanitizer passes over what the X and font libraries keep for the
# process.
zr_ostrand_resources(${test_target})
set(test_environment
    "ZR_URL_OPENER=${CMAKE_SOURCE_DIR}/tests/common/record_opener.sh;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/common/x11_lsan.supp")
# The program runs on the test's server too.
add_dependencies(${test_target} Ostrand)
# openbox is started and watched through Xlib.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_X11_OSTRAND REQUIRED IMPORTED_TARGET x11)
target_link_libraries(${test_target} PRIVATE PkgConfig::ZR_X11_OSTRAND)
