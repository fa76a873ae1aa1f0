# The generated header must compile wherever a game project compiles it: as
# C99, C11 and C++17 on the host and for the handheld's ARM7TDMI, warnings as
# errors. One test per toolchain; a missing toolchain reports itself skipped.
foreach(toolchain gcc-c99 clang-c11 gxx-cxx17 arm7tdmi)
  add_test(NAME compile_header_${toolchain}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/compile_test.sh ${toolchain}
            $<TARGET_FILE:kelvo> $<TARGET_FILE:kelvo_make_fixtures>
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(compile_header_${toolchain} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    LABELS compile)
endforeach()
