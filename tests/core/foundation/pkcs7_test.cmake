# Two copies of a stand-in outside decryption library, which the tests place
# next to a copy of the test program.
foreach(lib jrsysCryptoDll jrsysMSCryptoDll)
  add_library(zr_test_${lib} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/pkcs7_outside_lib.cpp)
  set_target_properties(zr_test_${lib} PROPERTIES
    OUTPUT_NAME ${lib} PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/pkcs7_outside)
  add_dependencies(${test_target} zr_test_${lib})
endforeach()
target_compile_definitions(${test_target} PRIVATE
  ZR_OUTSIDE_LIB_DIR="${CMAKE_CURRENT_BINARY_DIR}/pkcs7_outside")
