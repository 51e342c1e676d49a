# The GDI+ module and GDI32's font calls are loaded from the system folder.
add_dependencies(${test_target} zr_gdiplus zr_gdi32)
