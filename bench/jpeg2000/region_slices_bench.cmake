# The JPEG 2000 module renders the decode benchmark's inputs
# (bench/jpeg2000/make_inputs.sh makes them).
target_link_libraries(${bench_target} PRIVATE zr_codecs)
target_compile_definitions(${bench_target} PRIVATE
  ZR_BENCH_DATA_DIR="${CMAKE_SOURCE_DIR}/build/bench-data")
