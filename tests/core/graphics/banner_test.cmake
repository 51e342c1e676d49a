# The image tool's decoding (the controls' PNG transforms) and PAM writing.
target_link_libraries(${test_target} PRIVATE zr_imgconv)
