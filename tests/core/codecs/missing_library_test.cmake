# The libraries are refused by a dlopen linked into the test program; the
# test writes its CMYK file with libtiff.
find_package(TIFF REQUIRED)
target_link_libraries(${test_target} PRIVATE zr_refuse_dlopen TIFF::TIFF)
