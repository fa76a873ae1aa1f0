# Cross-compiling for the Game Boy Advance's ARM7TDMI with Debian's
# gcc-arm-none-eabi: freestanding, no C library, Thumb by default (the
# player's mixer makes itself ARM code). A game names the installed copy,
# share/kelvo/arm-none-eabi.cmake, as its CMAKE_TOOLCHAIN_FILE; find_package
# then finds the kelvo package installed beside it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the handheld")
# No C library to link a test program with: compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mcpu=arm7tdmi -mthumb-interwork -mthumb -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm7tdmi -mthumb-interwork -mthumb -ffreestanding -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi -mthumb-interwork")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A generic system searches no standard prefix for packages: this file's
# own, where it is installed with the package, comes first.
get_filename_component(_kelvo_prefix "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(EXISTS "${_kelvo_prefix}/lib/cmake/kelvo/kelvoConfig.cmake")
  list(PREPEND CMAKE_PREFIX_PATH "${_kelvo_prefix}")
endif()
unset(_kelvo_prefix)
