# The test runs the platform's regedit.
add_dependencies(${test_target} regedit)
# Faults preloaded into regedit (zr_tool_faults).
add_dependencies(${test_target} zr_tool_faults)
target_compile_definitions(${test_target} PRIVATE ZR_TOOL_FAULTS="$<TARGET_FILE:zr_tool_faults>")
