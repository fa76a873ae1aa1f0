# The converter: its reader, its writer and its command line.
add_executable(kelvo_tests
  ${CMAKE_CURRENT_LIST_DIR}/mod_reader_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/header_writer_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/kelvo_test.cc)
target_link_libraries(kelvo_tests PRIVATE kelvo_lib kelvo_test_support GTest::gtest_main)
add_dependencies(kelvo_tests kelvo)
gtest_discover_tests(kelvo_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
