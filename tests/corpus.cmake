# The real-module corpus, checked against libxmp's reading of each module.
# Skipped (status 77) when the corpus packages, libxmp or a C compiler are
# missing.
add_test(NAME corpus
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/corpus_test.sh
          $<TARGET_FILE:kelvo> ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/corpus)
set_tests_properties(corpus PROPERTIES SKIP_RETURN_CODE 77)
