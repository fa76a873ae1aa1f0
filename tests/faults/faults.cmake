# Fault injection: failing allocations, failing writes, an output directory
# the user may not write and links at the output's names, for the converter
# and kelvo-play; and memcheck of truncated modules.

# The converter with an array allocator whose Nth nothrow call fails
# (KELVO_FAIL_ALLOCATION=N); only the tests use it.
add_executable(kelvo_alloc_fault ${PROJECT_SOURCE_DIR}/src/kelvo_main.cc
  ${CMAKE_CURRENT_LIST_DIR}/alloc_fault.cc)
target_link_libraries(kelvo_alloc_fault PRIVATE kelvo_lib)

# Makes the close or the rename of the output's temporary file fail, or
# plants a link at its name.
add_library(kelvo_fail_call MODULE ${CMAKE_CURRENT_LIST_DIR}/fail_call.cc)
target_link_libraries(kelvo_fail_call PRIVATE ${CMAKE_DL_LIBS})

add_executable(kelvo_fault_tests ${CMAKE_CURRENT_LIST_DIR}/fault_test.cc)
target_link_libraries(kelvo_fault_tests PRIVATE kelvo_lib kelvo_test_support GTest::gtest_main)
target_compile_definitions(kelvo_fault_tests PRIVATE
  KELVO_CONVERTER="$<TARGET_FILE:kelvo>"
  KELVO_PLAY="$<TARGET_FILE:kelvo-play>"
  KELVO_ALLOC_FAULT="$<TARGET_FILE:kelvo_alloc_fault>"
  KELVO_FAIL_CALL="$<TARGET_FILE:kelvo_fail_call>"
  KELVO_MOD_READER_SOURCE="${PROJECT_SOURCE_DIR}/src/mod_reader.cc")
add_dependencies(kelvo_fault_tests kelvo kelvo-play kelvo_alloc_fault kelvo_fail_call)
# NO_PRETTY_VALUES: the cases are named, and their values are no text.
gtest_discover_tests(kelvo_fault_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

include(${CMAKE_CURRENT_SOURCE_DIR}/memcheck/memcheck.cmake)
