# The test runs the tool.
add_dependencies(${test_target} j2k_decode)
