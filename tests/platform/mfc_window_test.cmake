zr_add_resources(${test_target} ${CMAKE_CURRENT_SOURCE_DIR}/user/dialogs.rc)
# One test shows a message box on an X server of its own: LeakSanitizer
# passes over what the X libraries keep.
list(APPEND test_environment
     "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/common/x11_lsan.supp")
