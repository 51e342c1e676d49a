# libopenjp2 reads the same main headers as the peer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
target_link_libraries(${bench_target} PRIVATE PkgConfig::OPENJP2)
