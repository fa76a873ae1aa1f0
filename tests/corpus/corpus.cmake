# The real-module corpus, checked against libxmp's reading of each module;
# and the same check on the fixture modules, which show the cases that the
# corpus may lack. Skipped (status 77) when the corpus packages (for the
# corpus), libxmp or a C compiler are missing.
add_test(NAME corpus
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/corpus_test.sh
          $<TARGET_FILE:kelvo> ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/corpus)
add_test(NAME corpus.fixtures
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/corpus_test.sh
          $<TARGET_FILE:kelvo> ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/corpus-fixtures
          $<TARGET_FILE:kelvo_make_fixtures>)
set_tests_properties(corpus corpus.fixtures PROPERTIES SKIP_RETURN_CODE 77)
