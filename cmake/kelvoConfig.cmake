# The kelvo package: the converters as kelvo::kelvo and kelvo::sound, the
# player as kelvo::player (built from its installed sources with the game's
# own toolchain, host or cross, at -O2 whatever the build type), and for the
# Game Boy Advance (with the installed arm-none-eabi.cmake as the toolchain)
# kelvo::gba, the driver with its start-up code, runtime and linker script:
#
#   find_package(kelvo REQUIRED)
#   add_executable(game main.c)
#   kelvo_add_song(game title_music music/title.mod)
#   kelvo_add_sound(game jump sounds/jump.wav)
#   target_link_libraries(game PRIVATE kelvo::gba)   (the handheld only)
#   kelvo_gba_rom(game)                              (the handheld only)
#
# kelvo_add_song(<target> <name> <module> [PLATFORM_HEADER <file>]
#                [LANGUAGE C|CXX])
# converts <module> into a ModData.h of its own at build time, again whenever
# the module or the converter changes, and adds to <target> a source file
# that keeps the song's tables private and exports `const KelvoSong <name>`,
# declared for any C or C++ file by `#include "<name>.h"`. PLATFORM_HEADER is
# the header that ModData.h includes as "header\gba.h" (by default the
# installed example, share/kelvo/header/gba.h). The source file is C++ when
# the project has C++ enabled, else C; LANGUAGE chooses.
#
# kelvo_add_sound(<target> <name> <file.wav>) converts the WAV file with
# kelvo-sound at build time, again whenever it changes, into <name>.c, which
# it adds to <target>, and <name>.h, which declares `const KelvoSound <name>`.
#
# kelvo_gba_rom(<target>) names the target's ELF <target>.elf and makes the
# ROM <target>.gba beside it after each link.

get_filename_component(_kelvo_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(KELVO_SHARE_DIR "${_kelvo_prefix}/share/kelvo")
set(KELVO_EXECUTABLE "${_kelvo_prefix}/bin/kelvo${CMAKE_HOST_EXECUTABLE_SUFFIX}")

set(KELVO_SOUND_EXECUTABLE "${_kelvo_prefix}/bin/kelvo-sound${CMAKE_HOST_EXECUTABLE_SUFFIX}")
unset(_kelvo_prefix)

foreach(_kelvo_file "${KELVO_EXECUTABLE}" "${KELVO_SOUND_EXECUTABLE}" "${KELVO_SHARE_DIR}/Kelvo.h"
                    "${KELVO_SHARE_DIR}/kelvo_song_name.h" "${KELVO_SHARE_DIR}/kelvo_internal.h"
                    "${KELVO_SHARE_DIR}/kelvo_voice.h" "${KELVO_SHARE_DIR}/kelvo_player.c"
                    "${KELVO_SHARE_DIR}/kelvo_mix.c")
  if(NOT EXISTS "${_kelvo_file}")
    set(kelvo_FOUND FALSE)
    set(kelvo_NOT_FOUND_MESSAGE "${_kelvo_file} is missing from the kelvo installation")
    return()
  endif()
endforeach()
unset(_kelvo_file)

# The commands below, and the functions when they run, keep the policies of
# the CMake this package was written for, whatever the game's own are.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

if(NOT TARGET kelvo::kelvo)
  add_executable(kelvo::kelvo IMPORTED GLOBAL)
  set_target_properties(kelvo::kelvo PROPERTIES IMPORTED_LOCATION "${KELVO_EXECUTABLE}")
endif()
if(NOT TARGET kelvo::sound)
  add_executable(kelvo::sound IMPORTED GLOBAL)
  set_target_properties(kelvo::sound PROPERTIES IMPORTED_LOCATION "${KELVO_SOUND_EXECUTABLE}")
endif()

# The flags the player and the driver are built with, after the game's own
# (a later -O wins): their speed on the handheld is the figures' whatever
# the game's build type, and unused functions can be left out of the link.
set(_kelvo_speed_flags "$<$<C_COMPILER_ID:GNU,Clang,AppleClang>:-O2;-ffunction-sections;-fdata-sections>")

if(NOT TARGET kelvo::player)
  # The player is C99; a C++ game gets the C compiler of its toolchain too.
  get_property(_kelvo_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST _kelvo_languages)
    enable_language(C)
  endif()
  unset(_kelvo_languages)
  # The player's C files, every one installed beside Kelvo.h.
  file(GLOB _kelvo_sources "${KELVO_SHARE_DIR}/*.c")
  add_library(kelvo_player STATIC ${_kelvo_sources})
  unset(_kelvo_sources)
  target_include_directories(kelvo_player PUBLIC "${KELVO_SHARE_DIR}")
  target_compile_options(kelvo_player PRIVATE "${_kelvo_speed_flags}")
  add_library(kelvo::player ALIAS kelvo_player)
endif()

# The handheld's part, for a cross build with an ARM compiler: the driver in
# a library, the start-up code and the runtime as objects linked whole (the
# start-up code is the entry, and the weak interrupt handler in it stands
# until the game defines its own), and the linker script, which places the
# mixer in IWRAM and brings in libgcc.
if(NOT TARGET kelvo::gba AND CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm"
   AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  get_property(_kelvo_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "ASM" IN_LIST _kelvo_languages)
    enable_language(ASM)
  endif()
  unset(_kelvo_languages)
  set(_kelvo_gba "${KELVO_SHARE_DIR}/gba")
  add_library(kelvo_gba_driver STATIC "${_kelvo_gba}/kelvo_gba.c")
  add_library(kelvo_gba_start OBJECT "${_kelvo_gba}/crt0.s" "${_kelvo_gba}/runtime.c")
  foreach(_kelvo_target kelvo_gba_driver kelvo_gba_start)
    target_include_directories(${_kelvo_target} PUBLIC "${_kelvo_gba}")
    target_link_libraries(${_kelvo_target} PUBLIC kelvo::player)
    target_compile_options(${_kelvo_target} PRIVATE "$<$<COMPILE_LANGUAGE:C>:${_kelvo_speed_flags}>")
  endforeach()
  unset(_kelvo_target)
  # The driver's buffers and the player's state in EWRAM, as in the
  # figures, leaving IWRAM to the mixer and the game.
  target_compile_definitions(kelvo_gba_driver PRIVATE KELVO_GBA_DATA_SECTION=".ewram_bss")
  add_library(kelvo_gba INTERFACE)
  target_sources(kelvo_gba INTERFACE $<TARGET_OBJECTS:kelvo_gba_start>)
  target_link_libraries(kelvo_gba INTERFACE kelvo_gba_driver kelvo::player)
  target_link_options(kelvo_gba INTERFACE -nostdlib "SHELL:-T \"${_kelvo_gba}/gba.ld\""
                      -Wl,--gc-sections)
  set_property(TARGET kelvo_gba PROPERTY INTERFACE_LINK_DEPENDS "${_kelvo_gba}/gba.ld")
  add_library(kelvo::gba ALIAS kelvo_gba)
  unset(_kelvo_gba)
endif()
unset(_kelvo_speed_flags)

# Writes `content` to `path` unless the file holds it already, so that a new
# configure leaves the file's time, and so the build, alone. file(WRITE)
# keeps a backslash in the file name.
function(_kelvo_write path content)
  if(EXISTS "${path}")
    file(READ "${path}" _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(kelvo_add_song target name module)
  cmake_parse_arguments(PARSE_ARGV 3 _song "" "PLATFORM_HEADER;LANGUAGE" "")
  if(_song_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelvo_add_song: unknown arguments ${_song_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "kelvo_add_song: the song name \"${name}\" is not a C identifier")
  endif()
  get_filename_component(module "${module}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(platform "${KELVO_SHARE_DIR}/header/gba.h")
  if(_song_PLATFORM_HEADER)
    get_filename_component(platform "${_song_PLATFORM_HEADER}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(language "${_song_LANGUAGE}")
  if(NOT language)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("CXX" IN_LIST languages)
      set(language CXX)
    else()
      set(language C)
    endif()
  endif()
  if(language STREQUAL "CXX")
    set(extension cpp)
  elseif(language STREQUAL "C")
    set(extension c)
  else()
    message(FATAL_ERROR "kelvo_add_song: LANGUAGE is C or CXX, not ${language}")
  endif()

  # kelvo writes ModData.h into the directory it runs in: one per song.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kelvo_songs/${name}")
  set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/kelvo_songs/include")
  file(MAKE_DIRECTORY "${dir}/header" "${include_dir}")
  add_custom_command(
    OUTPUT "${dir}/ModData.h"
    COMMAND kelvo::kelvo "${module}"
    WORKING_DIRECTORY "${dir}"
    DEPENDS "${module}" "${KELVO_EXECUTABLE}"
    COMMENT "Converting ${module} for ${name}"
    VERBATIM)

  # ModData.h includes "header\gba.h". Windows compilers read header/gba.h;
  # others open a file named `header\gba.h`. Both forward to the platform
  # header. The second also keeps dependency scanning stable: make-style
  # dependency files turn the backslash into a slash, and a dependency on a
  # header/gba.h that never existed would rebuild the song every time.
  set(forward "#include \"${platform}\"\n")
  _kelvo_write("${dir}/header/gba.h" "${forward}")
  if(NOT CMAKE_HOST_WIN32)
    _kelvo_write("${dir}/header\\gba.h" "${forward}")
  endif()

  _kelvo_write("${dir}/${name}.${extension}"
    "#define KELVO_SONG_NAME ${name}\n#include \"ModData.h\"\n#include \"Kelvo.h\"\n")
  set(guard "KELVO_SONG_${name}_H")
  _kelvo_write("${include_dir}/${name}.h"
"/* The song ${name}, converted from ${module}. */
#ifndef ${guard}
#define ${guard}

#include \"Kelvo.h\"

KELVO_DECLARE_SONG(${name});

#endif
")

  set_source_files_properties("${dir}/${name}.${extension}" PROPERTIES
    OBJECT_DEPENDS "${dir}/ModData.h")
  target_sources(${target} PRIVATE
    "${dir}/${name}.${extension}" "${dir}/ModData.h" "${include_dir}/${name}.h")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE "${include_dir}")
    target_link_libraries(${target} PRIVATE kelvo::player)
  else()
    target_include_directories(${target} PUBLIC "${include_dir}")
    target_link_libraries(${target} PUBLIC kelvo::player)
  endif()
endfunction()

function(kelvo_add_sound target name wav)
  if(ARGC GREATER 3)
    message(FATAL_ERROR "kelvo_add_sound: unknown arguments ${ARGN}")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "kelvo_add_sound: the sound name \"${name}\" is not a C identifier")
  endif()
  get_filename_component(wav "${wav}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # kelvo-sound writes <name>.c and <name>.h into the directory it runs in.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kelvo_sounds")
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${dir}/${name}.c" "${dir}/${name}.h"
    COMMAND kelvo::sound ${name} "${wav}"
    WORKING_DIRECTORY "${dir}"
    DEPENDS "${wav}" "${KELVO_SOUND_EXECUTABLE}"
    COMMENT "Converting ${wav} for ${name}"
    VERBATIM)
  set_source_files_properties("${dir}/${name}.c" PROPERTIES LANGUAGE C)
  target_sources(${target} PRIVATE "${dir}/${name}.c" "${dir}/${name}.h")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE "${dir}")
    target_link_libraries(${target} PRIVATE kelvo::player)
  else()
    target_include_directories(${target} PUBLIC "${dir}")
    target_link_libraries(${target} PUBLIC kelvo::player)
  endif()
endfunction()

function(kelvo_gba_rom target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "kelvo_gba_rom: no objcopy (CMAKE_OBJCOPY) for the handheld")
  endif()
  set_target_properties(${target} PROPERTIES SUFFIX ".elf")
  # The ELF's loaded sections as the cartridge's bytes; the header, its
  # checksum summed by the start-up code's assembler, comes first.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" -O binary "$<TARGET_FILE:${target}>"
            "$<TARGET_FILE_DIR:${target}>/${target}.gba"
    COMMENT "Making ${target}.gba"
    VERBATIM)
endfunction()

cmake_policy(POP)
