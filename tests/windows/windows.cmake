# The Windows build: cross-builds kelvo.exe with MinGW-w64 into a build
# directory of its own and checks it under wine against the Linux build.
# Skipped when MinGW-w64 or wine is missing. The first start of wine in a new
# prefix is slow, hence the long timeout.
add_test(NAME windows_build_under_wine
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_test.sh
          ${PROJECT_SOURCE_DIR} $<TARGET_FILE:kelvo>
          $<TARGET_FILE:kelvo_make_fixtures> ${CMAKE_COMMAND}
          ${CMAKE_CURRENT_BINARY_DIR}/windows-cross)
set_tests_properties(windows_build_under_wine PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 900
  LABELS windows)
