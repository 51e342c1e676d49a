# libmcrypt is the oracle for the wide-block Rijndael variants.
target_link_libraries(${test_target} PRIVATE mcrypt)
# The same tests on the table code alone.
add_test(NAME foundation_aes_test_table_code COMMAND ${test_target})
set_tests_properties(foundation_aes_test_table_code PROPERTIES
  ENVIRONMENT ZR_CRYPTO_NO_HW=1 LABELS foundation)
