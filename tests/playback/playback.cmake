# The player on real modules, against libxmp and against the generated
# header (see playback_test.sh). Each skips itself (status 77) where libxmp,
# python3 or a C compiler is missing.
foreach(mode traces loudness header)
  add_test(NAME playback_${mode}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/playback_test.sh ${mode}
            $<TARGET_FILE:kelvo> $<TARGET_FILE:kelvo-play> ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/playback_${mode})
  set_tests_properties(playback_${mode} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 1200
    LABELS playback)
endforeach()
