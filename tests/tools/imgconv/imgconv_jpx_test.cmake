# The test runs the tool itself.
add_dependencies(${test_target} imgconv)
