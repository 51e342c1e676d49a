# The hand cursor's module, as the Windows folder carries it.
add_dependencies(${test_target} zr_winhlp32)
