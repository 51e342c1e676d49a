target_link_libraries(${bench_target} PRIVATE zr_graphics zr_codecs)
