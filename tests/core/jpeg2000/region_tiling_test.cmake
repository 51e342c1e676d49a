# The test runs the j2k_decode tool.
add_dependencies(${test_target} j2k_decode)
