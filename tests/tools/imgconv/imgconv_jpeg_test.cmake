# The test runs the tool itself as well as its functions.
add_dependencies(${test_target} imgconv)
