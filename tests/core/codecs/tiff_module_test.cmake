find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
target_link_libraries(${test_target} PRIVATE TIFF::TIFF PNG::PNG)
