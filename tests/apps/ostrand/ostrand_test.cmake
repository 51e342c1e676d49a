# The dialog and its pictures, as the program carries them; the program
# itself is run for its snapshots.
zr_ostrand_resources(${test_target})
add_dependencies(${test_target} Ostrand)
