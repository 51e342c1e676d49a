# OpenSSL's SHA-1 is the oracle for random data.
find_package(OpenSSL REQUIRED)
target_link_libraries(${test_target} PRIVATE OpenSSL::Crypto)
# The same tests on the table code alone.
add_test(NAME foundation_digest_test_table_code COMMAND ${test_target})
set_tests_properties(foundation_digest_test_table_code PROPERTIES
  ENVIRONMENT ZR_CRYPTO_NO_HW=1 LABELS foundation)
