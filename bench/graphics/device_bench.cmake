# cairo is the peer the render device is measured against; the GDI+ module
# comes from the platform's system folder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${bench_target} PRIVATE PkgConfig::BENCH_CAIRO)
