# The plain master fonts written beside the compiled-in fonts; cairo measures
# the ink of glyph outlines.
target_compile_definitions(${test_target} PRIVATE ZR_MM_MASTERS_DIR="${ZR_MM_MASTERS_DIR}")
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${test_target} PRIVATE PkgConfig::CAIRO)
