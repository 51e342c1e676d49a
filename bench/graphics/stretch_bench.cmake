# pixman is the peer the stretch engine is measured against (benchmarks only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(${bench_target} PRIVATE PkgConfig::PIXMAN)
