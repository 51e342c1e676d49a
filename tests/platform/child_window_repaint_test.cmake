# Windows on an X server of the test's own: no ZR_HEADLESS. LeakSanitizer
# passes over what the X and font libraries keep.
set(test_environment
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/common/x11_lsan.supp")
