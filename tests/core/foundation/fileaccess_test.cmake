# Every ReadFile call goes through the test's counting wrapper.
target_link_options(${test_target} PRIVATE -Wl,--wrap=ReadFile)
