target_link_libraries(${fuzz_target} PRIVATE zr_j2k_header zr_jpeg2000)
