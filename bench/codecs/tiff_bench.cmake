find_package(TIFF REQUIRED)
target_link_libraries(${bench_target} PRIVATE TIFF::TIFF)
