zr_add_resources(${test_target} ${CMAKE_CURRENT_SOURCE_DIR}/user/dialogs.rc)
