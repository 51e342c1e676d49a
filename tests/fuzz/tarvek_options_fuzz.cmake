target_link_libraries(${fuzz_target} PRIVATE zr_tarvek)
