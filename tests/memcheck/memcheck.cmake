# The converter under valgrind's memcheck on modules cut short at each point
# that matters: inside the header area, exactly at its end, inside the
# patterns and inside the sample data (plain and packed as ADPCM); and on an
# 8-channel module, refused only once it has been read to its end. A read of
# an uninitialised value, or one reaching the written header, makes valgrind
# exit 99 and fails the test.
# Valgrind and AddressSanitizer do not mix: not in the sanitizer build.
if(NOT KELVO_SANITIZE)
  foreach(case
      header_cut_worked_example header_cut_gaps signature_cut
      at_patterns_start inside_first_cell truncated_pattern
      at_samples_start truncated_samples long_sample_cut adpcm_cut
      eight_channels)
    add_test(NAME memcheck.${case}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/memcheck.sh
              $<TARGET_FILE:kelvo> $<TARGET_FILE:kelvo_make_fixtures> ${case})
    set_tests_properties(memcheck.${case} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()

# The player under memcheck: see memcheck_player.sh.
if(NOT KELVO_SANITIZE)
  add_test(NAME memcheck.player
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/memcheck_player.sh
            $<TARGET_FILE:kelvo-play> ${PROJECT_SOURCE_DIR})
  set_tests_properties(memcheck.player PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# kelvo-sound under memcheck: see memcheck_sound.sh (the fixtures come with
# kelvo_sound_tests).
if(NOT KELVO_SANITIZE)
  add_test(NAME memcheck.sound
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/memcheck_sound.sh
            $<TARGET_FILE:kelvo-sound> ${CMAKE_CURRENT_BINARY_DIR}/sound_fixtures)
  set_tests_properties(memcheck.sound PROPERTIES SKIP_RETURN_CODE 77)
endif()
