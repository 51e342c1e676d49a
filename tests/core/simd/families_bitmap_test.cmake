target_link_libraries(${test_target} PRIVATE zr_graphics zr_codecs)
