# pixman is the peer transposition is measured against (90-degree transform) (benchmarks only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(${bench_target} PRIVATE PkgConfig::PIXMAN)
