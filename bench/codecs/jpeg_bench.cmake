find_package(JPEG REQUIRED)
target_link_libraries(${bench_target} PRIVATE JPEG::JPEG)
