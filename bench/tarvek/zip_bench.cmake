find_package(PNG REQUIRED)
target_link_libraries(${bench_target} PRIVATE PNG::PNG)
