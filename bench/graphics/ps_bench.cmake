find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_CAIRO_PS REQUIRED IMPORTED_TARGET cairo cairo-ps cairo-ft)
target_link_libraries(${bench_target} PRIVATE zr_codecs PkgConfig::BENCH_CAIRO_PS)
