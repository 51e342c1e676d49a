# The libraries are refused by a dlopen linked into the test program; the
# test makes faces with FreeType of its own.
target_link_libraries(${test_target} PRIVATE zr_refuse_dlopen)
