# The test runs the tool itself as well as its reader.
add_dependencies(${test_target} j2k_header)
