# libopenjp2 decodes the same streams as the peer; the inputs come from
# make_inputs.sh.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
target_link_libraries(${bench_target} PRIVATE PkgConfig::OPENJP2)
target_compile_definitions(${bench_target} PRIVATE
  ZR_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/build/bench-data")
