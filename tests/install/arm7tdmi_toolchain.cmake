# The handheld's CPU for the package tests: arm-none-eabi-gcc for the
# ARM7TDMI, with no C library. The program is linked into one relocatable
# object, which resolves every symbol that the game's files and the player
# share and leaves only what the C library would give.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mcpu=arm7tdmi -mthumb -O2 -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm7tdmi -mthumb -O2 -ffreestanding -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -r")
