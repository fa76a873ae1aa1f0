# The demo ROM in mGBA's emulator core: the harness runs it headless and
# checks its audio against kelvo-play's render, its frame-by-frame buffer
# swap and its CPU figures, and saves a screenshot. Skipped when libmgba,
# zlib, the cross compiler or its nm are missing.
find_path(KELVO_MGBA_INCLUDE mgba/core/core.h)
find_library(KELVO_MGBA_LIBRARY mgba)
find_package(ZLIB QUIET)
set(harness none)
if(KELVO_MGBA_INCLUDE AND KELVO_MGBA_LIBRARY AND ZLIB_FOUND)
  add_executable(kelvo_gba_harness ${CMAKE_CURRENT_LIST_DIR}/gba_harness.cc)
  target_include_directories(kelvo_gba_harness PRIVATE ${KELVO_MGBA_INCLUDE})
  target_link_libraries(kelvo_gba_harness PRIVATE ${KELVO_MGBA_LIBRARY} ZLIB::ZLIB)
  set(harness $<TARGET_FILE:kelvo_gba_harness>)
endif()
add_test(NAME gba_demo_rom_in_emulator
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/gba_test.sh ${harness}
          $<TARGET_FILE:kelvo-play> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gba)
set_tests_properties(gba_demo_rom_in_emulator PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 300
  LABELS gba)
add_test(NAME gba_corpus_in_emulator
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/gba_corpus_test.sh ${harness}
          $<TARGET_FILE:kelvo> $<TARGET_FILE:kelvo-play> ${PROJECT_SOURCE_DIR})
set_tests_properties(gba_corpus_in_emulator PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 600
  LABELS gba)
# The README's quick-start game for the handheld, built from the installed
# package (install.tree's scratch prefix) with CMake and with make, run in
# the harness beside the demo ROM.
foreach(step cmake make)
  add_test(NAME install.gba_game.${step}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/gba_game_test.sh ${step} ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/install_work/gba_game
            ${CMAKE_CURRENT_BINARY_DIR}/install_work/prefix ${harness}
            $<TARGET_FILE:kelvo-play> ${CMAKE_BINARY_DIR}/gba ${CMAKE_COMMAND})
  set_tests_properties(install.gba_game.${step} PROPERTIES
    SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED kelvo_installed
    TIMEOUT 600
    LABELS gba)
endforeach()
