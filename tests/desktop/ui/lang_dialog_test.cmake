zr_add_resources(${test_target} ${CMAKE_CURRENT_SOURCE_DIR}/lang/dialogs.rc)
