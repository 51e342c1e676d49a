# The test runs the tool itself.
add_dependencies(${test_target} langpack)
# Faults preloaded into the tool (zr_tool_faults).
add_dependencies(${test_target} zr_tool_faults)
target_compile_definitions(${test_target} PRIVATE ZR_TOOL_FAULTS="$<TARGET_FILE:zr_tool_faults>")
