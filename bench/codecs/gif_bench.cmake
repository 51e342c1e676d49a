# giflib is the peer of the GIF benchmark only.
target_link_libraries(${bench_target} PRIVATE gif)
