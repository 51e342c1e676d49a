# The test refuses allocations through the hook of the engine's allocation
# sweep: the C allocation functions of the statically linked libraries are
# wrapped as there.
include(${CMAKE_SOURCE_DIR}/tests/core/jpeg2000/alloc_sweep_test.cmake)
