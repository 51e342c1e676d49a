target_link_libraries(${test_target} PRIVATE zr_tarvek_program)
zr_tarvek_resources(${test_target})
