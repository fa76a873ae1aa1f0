# The kelvo package: the converter as kelvo::kelvo, the player as
# kelvo::player (built from its installed sources with the game's own
# toolchain, host or cross), and kelvo_add_song:
#
#   find_package(kelvo REQUIRED)
#   add_executable(game main.c)
#   kelvo_add_song(game title_music music/title.mod)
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

get_filename_component(_kelvo_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(KELVO_SHARE_DIR "${_kelvo_prefix}/share/kelvo")
set(KELVO_EXECUTABLE "${_kelvo_prefix}/bin/kelvo${CMAKE_HOST_EXECUTABLE_SUFFIX}")
unset(_kelvo_prefix)

foreach(_kelvo_file "${KELVO_EXECUTABLE}" "${KELVO_SHARE_DIR}/Kelvo.h"
                    "${KELVO_SHARE_DIR}/kelvo_player.c" "${KELVO_SHARE_DIR}/kelvo_mix.c")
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

if(NOT TARGET kelvo::player)
  # The player is C99; a C++ game gets the C compiler of its toolchain too.
  get_property(_kelvo_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST _kelvo_languages)
    enable_language(C)
  endif()
  unset(_kelvo_languages)
  add_library(kelvo_player STATIC
    "${KELVO_SHARE_DIR}/kelvo_player.c" "${KELVO_SHARE_DIR}/kelvo_mix.c")
  target_include_directories(kelvo_player PUBLIC "${KELVO_SHARE_DIR}")
  add_library(kelvo::player ALIAS kelvo_player)
endif()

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

cmake_policy(POP)
