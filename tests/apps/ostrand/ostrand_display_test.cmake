# Shows the dialog on an X server of the test's own: no ZR_HEADLESS, and
# LeakSanitizer passes over what the X and font libraries keep for the
# process.
zr_ostrand_resources(${test_target})
set(test_environment
    "ZR_URL_OPENER=${CMAKE_SOURCE_DIR}/tests/common/record_opener.sh;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/common/x11_lsan.supp")
# The program runs on the test's server too.
add_dependencies(${test_target} Ostrand)
