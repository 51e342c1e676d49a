# The C allocation functions called from the statically linked libraries
# (the engine, its memory manager's back end) reach the test's hook.
# The frees and the mappings (the sample memory's large blocks) keep the
# test's tally of the memory in use.
target_link_options(${test_target} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc
                    -Wl,--wrap=realloc -Wl,--wrap=aligned_alloc -Wl,--wrap=posix_memalign
                    -Wl,--wrap=free -Wl,--wrap=mmap -Wl,--wrap=munmap)
# ThreadSanitizer's run-time comes with its own operator new and delete,
# which the compiler driver links whole, so that the test's would be defined
# twice: the test links the run-time itself, those operators left out.
if(ZR_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE tsan_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_options(${test_target} PRIVATE -fno-sanitize-link-runtime
                      -Wl,--whole-archive ${tsan_dir}/libclang_rt.tsan-x86_64.a
                      -Wl,--no-whole-archive
                      -Wl,--dynamic-list=${tsan_dir}/libclang_rt.tsan-x86_64.a.syms)
  target_link_libraries(${test_target} PRIVATE pthread rt m dl)
endif()
