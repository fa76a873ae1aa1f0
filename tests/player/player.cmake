# The player through its API, and kelvo-play as a command.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(kelvo_player_tests ${_dir}/player_test.cc ${_dir}/player_effect_test.cc
  ${_dir}/player_control_test.cc ${_dir}/player_misuse_test.cc ${_dir}/kelvo_play_test.cc
  ${_dir}/song_end_test.cc ${_dir}/player_quirks_test.cc)
target_link_libraries(kelvo_player_tests PRIVATE kelvo_play_lib kelvo_test_support GTest::gtest_main)
target_compile_definitions(kelvo_player_tests PRIVATE KELVO_PLAY_BINARY="$<TARGET_FILE:kelvo-play>")
add_dependencies(kelvo_player_tests kelvo-play)
gtest_discover_tests(kelvo_player_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
