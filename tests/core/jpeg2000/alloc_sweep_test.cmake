# The C allocation functions called from the statically linked libraries
# (the engine, its memory manager's back end) reach the test's hook.
target_link_options(${test_target} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc
                    -Wl,--wrap=realloc -Wl,--wrap=aligned_alloc -Wl,--wrap=posix_memalign)
