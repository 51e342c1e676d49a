target_link_libraries(${test_target} PRIVATE zr_tarvek_program)
zr_add_resources(${test_target} ${CMAKE_SOURCE_DIR}/apps/tarvek/tarvek.rc)
