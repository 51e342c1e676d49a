# The libraries are refused by a dlopen linked into the test program; the
# GDI+ module is loaded from the system folder.
target_link_libraries(${test_target} PRIVATE zr_refuse_dlopen)
add_dependencies(${test_target} zr_gdiplus)
