find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
find_package(PNG REQUIRED)
target_link_libraries(${bench_target} PRIVATE zr_graphics zr_codecs PkgConfig::PIXMAN PNG::PNG)
