# libxml2 is the peer the reader is measured against (benchmarks only).
find_package(LibXml2 REQUIRED)
target_link_libraries(${bench_target} PRIVATE LibXml2::LibXml2)
