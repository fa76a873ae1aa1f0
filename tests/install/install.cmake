# kelvo as a user's build sees it: `cmake --install` of this build tree into a
# scratch prefix, then the consumer examples (CMake and make) built against
# that installation with the demo module (install_test.sh), and the example
# game with three songs through the package, kelvo.mk and for the handheld
# (package_test.sh).
find_program(KELVO_INSTALL_SH sh)
if(KELVO_INSTALL_SH)
  set(_install_work "${CMAKE_CURRENT_BINARY_DIR}/install_work")
  foreach(step tree man cmake make)
    add_test(NAME install.${step}
      COMMAND "${KELVO_INSTALL_SH}" "${CMAKE_CURRENT_LIST_DIR}/install_test.sh"
              ${step} "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
              "${_install_work}" "${CMAKE_COMMAND}" "${CMAKE_GENERATOR}")
    set_tests_properties(install.${step} PROPERTIES SKIP_RETURN_CODE 77)
    if(step STREQUAL "tree")
      set_tests_properties(install.${step} PROPERTIES FIXTURES_SETUP kelvo_installed)
    else()
      set_tests_properties(install.${step} PROPERTIES FIXTURES_REQUIRED kelvo_installed)
    endif()
  endforeach()
  foreach(step cmake-c-ninja cmake-c-make cmake-cxx-ninja cmake-cxx-make make arm-c arm-cxx)
    add_test(NAME install.game.${step}
      COMMAND "${KELVO_INSTALL_SH}" "${CMAKE_CURRENT_LIST_DIR}/package_test.sh"
              ${step} "${PROJECT_SOURCE_DIR}" "${_install_work}/game"
              "${_install_work}/prefix" "${CMAKE_COMMAND}")
    set_tests_properties(install.game.${step} PROPERTIES
      SKIP_RETURN_CODE 77
      FIXTURES_REQUIRED kelvo_installed
      TIMEOUT 600)
  endforeach()
endif()
