# The README, the pages of docs/ and the man pages: their build snippets
# are the files the install tests build, and the README's first set-up step
# works without GoogleTest.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME docs.snippets
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/docs_test.py ${PROJECT_SOURCE_DIR})
endif()
add_test(NAME docs.setup_without_gtest
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/setup_test.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/setup_without_gtest ${CMAKE_COMMAND})
set_tests_properties(docs.setup_without_gtest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
