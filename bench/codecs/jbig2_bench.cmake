find_package(PkgConfig REQUIRED)
pkg_check_modules(JBIG2DEC REQUIRED IMPORTED_TARGET jbig2dec)
target_link_libraries(${bench_target} PRIVATE PkgConfig::JBIG2DEC)
