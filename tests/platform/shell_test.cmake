# The test runs the platform's regedit.
add_dependencies(${test_target} regedit)
