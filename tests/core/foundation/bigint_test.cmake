# GMP is the oracle of the big-integer arithmetic.
target_link_libraries(${test_target} PRIVATE gmp)
