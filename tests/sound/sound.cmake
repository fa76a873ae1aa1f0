# kelvo-sound: its messages, and the sound fixtures converted at build time
# (kelvo_make_wavs writes them) and compiled in, played by the player.
add_executable(kelvo_make_wavs ${CMAKE_CURRENT_LIST_DIR}/make_wavs.cc)
target_link_libraries(kelvo_make_wavs PRIVATE kelvo_test_support)
set(_sound_dir "${CMAKE_CURRENT_BINARY_DIR}/sound_fixtures")
set(_sound_outputs)
set(_sound_commands)
foreach(sound mono8 stereo16 mono16_extensible stereo8)
  list(APPEND _sound_outputs "${_sound_dir}/${sound}.c" "${_sound_dir}/${sound}.h")
  list(APPEND _sound_commands COMMAND kelvo-sound ${sound} ${sound}.wav)
endforeach()
add_custom_command(
  OUTPUT ${_sound_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_sound_dir}"
  COMMAND kelvo_make_wavs "${_sound_dir}"
  ${_sound_commands}
  WORKING_DIRECTORY "${_sound_dir}"
  DEPENDS kelvo_make_wavs kelvo-sound
  COMMENT "Converting the sound fixtures"
  VERBATIM)
add_executable(kelvo_sound_tests ${CMAKE_CURRENT_LIST_DIR}/kelvo_sound_test.cc ${_sound_outputs})
target_include_directories(kelvo_sound_tests PRIVATE "${_sound_dir}")
target_link_libraries(kelvo_sound_tests PRIVATE kelvo_player kelvo_test_support GTest::gtest_main)
target_compile_definitions(kelvo_sound_tests PRIVATE KELVO_SOUND_BINARY="$<TARGET_FILE:kelvo-sound>")
gtest_discover_tests(kelvo_sound_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
