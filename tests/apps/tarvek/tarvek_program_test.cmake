# The test runs the program (with regedit beside it) against the scripted
# service.
add_dependencies(${test_target} Tarvek regedit)
