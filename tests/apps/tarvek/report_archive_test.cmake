zr_tarvek_resources(${test_target})
