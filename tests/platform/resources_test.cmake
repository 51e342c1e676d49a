# The test program carries resources/program.rc; a resource-only library
# carries resources/module.rc and finds the registration call in the
# program, which exports its symbols.
zr_add_resources(${test_target} ${CMAKE_CURRENT_SOURCE_DIR}/resources/program.rc)
set_target_properties(${test_target} PROPERTIES ENABLE_EXPORTS ON)
add_library(zr_resources_test_module MODULE)
zr_add_resources(zr_resources_test_module ${CMAKE_CURRENT_SOURCE_DIR}/resources/module.rc)
target_include_directories(zr_resources_test_module PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
add_dependencies(${test_target} zr_resources_test_module)
target_compile_definitions(${test_target} PRIVATE
  ZR_RESOURCES_TEST_MODULE="$<TARGET_FILE:zr_resources_test_module>")
