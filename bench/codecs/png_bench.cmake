target_link_libraries(${bench_target} PRIVATE PNG::PNG)
