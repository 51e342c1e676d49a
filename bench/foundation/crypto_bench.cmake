# OpenSSL is the peer the foundation's ciphers and digests are measured against.
find_package(OpenSSL REQUIRED)
target_link_libraries(${bench_target} PRIVATE OpenSSL::Crypto)
