# The player against a second reference, libopenmpt (see openmpt_test.sh):
# the rows, their times and the song's length, and each channel's volume
# and period on each tick. Each skips itself (status 77) where libopenmpt,
# python3 or a C compiler is missing.
foreach(mode rows ticks)
  add_test(NAME openmpt_${mode}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/openmpt_test.sh ${mode}
            $<TARGET_FILE:kelvo-play> ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/openmpt_${mode})
  set_tests_properties(openmpt_${mode} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 1200
    LABELS openmpt)
endforeach()
