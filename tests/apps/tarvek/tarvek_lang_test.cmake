zr_add_resources(${test_target} ${CMAKE_SOURCE_DIR}/apps/tarvek/tarvek.rc)
