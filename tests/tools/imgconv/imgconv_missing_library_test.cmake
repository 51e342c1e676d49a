# libtiff is refused by a dlopen linked into the test program.
target_link_libraries(${test_target} PRIVATE zr_refuse_dlopen)
