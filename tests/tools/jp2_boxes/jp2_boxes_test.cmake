add_dependencies(${test_target} jp2_boxes)
target_compile_definitions(${test_target} PRIVATE
  JP2_BOXES_EXE="$<TARGET_FILE:jp2_boxes>")
