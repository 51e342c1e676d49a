find_package(TIFF REQUIRED)
target_link_libraries(${test_target} PRIVATE TIFF::TIFF)
