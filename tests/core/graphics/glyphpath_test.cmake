# cairo fills the glyph outlines that are compared with FreeType's rendering.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${test_target} PRIVATE PkgConfig::CAIRO)
