# The test runs the tool, and the other tools that read JPEG 2000 files
# for their inputs cut short.
add_dependencies(${test_target} j2k_decode j2k_header j2k_packets jp2_boxes)
# Faults preloaded into the tool (zr_tool_faults).
add_dependencies(${test_target} zr_tool_faults)
target_compile_definitions(${test_target} PRIVATE ZR_TOOL_FAULTS="$<TARGET_FILE:zr_tool_faults>")
