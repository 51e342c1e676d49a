# libmcrypt is the oracle for the wide-block Rijndael variants.
target_link_libraries(${test_target} PRIVATE mcrypt)
