# The test runs the program (with regedit beside it) against the scripted
# service.
add_dependencies(${test_target} Tarvek regedit)
# The faults' library, preloaded into the program to refuse its allocations.
add_dependencies(${test_target} zr_tool_faults)
target_compile_definitions(${test_target} PRIVATE ZR_TOOL_FAULTS="$<TARGET_FILE:zr_tool_faults>")
