# FreeType reads the pinned font files as the oracle of the font calls.
find_package(Freetype REQUIRED)
target_link_libraries(${test_target} PRIVATE Freetype::Freetype)
