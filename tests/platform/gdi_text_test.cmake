# ICU's line break iterator, called directly: the oracle of where wrapped
# lines may break.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_ICU_TEST REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(${test_target} PRIVATE PkgConfig::ZR_ICU_TEST)
