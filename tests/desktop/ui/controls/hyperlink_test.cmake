# The program's string table holds the link's error texts.
zr_add_resources(${test_target} ${CMAKE_SOURCE_DIR}/apps/ostrand/strings.rc)
