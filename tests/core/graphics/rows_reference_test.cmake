# The rows as they were before the per-pixel division left them.
target_sources(${test_target} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rows_reference/rows_colour_reference.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rows_reference/rows_cmyk_reference.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rows_reference/rows_grey_reference.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rows_reference/rows_mask_reference.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rows_reference/rows_palette_reference.cpp)
