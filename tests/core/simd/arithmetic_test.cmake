target_compile_options(${test_target} PRIVATE -msse4.1)
