# kelvo.mk: make rules that turn MOD modules into the songs of a game, WAV
# files into its sound effects, and, for the Game Boy Advance, link the
# driver and make the ROM. Include it from the installed share/kelvo, then
# name the songs and sounds, each with a C identifier:
#
#   KELVO_SONGS := $(wildcard music/*.mod)      one song per module, named
#   KELVO_SOUNDS := $(wildcard sounds/*.wav)    after its file (- becomes _)
#   include /usr/local/share/kelvo/kelvo.mk
#   $(eval $(call kelvo_song,title_music,music/title.mod))
#   $(eval $(call kelvo_sound,jump,sounds/jump.wav))
#
# (KELVO_SONGS and KELVO_SOUNDS are read by the include, so they come
# before it; the calls may come anywhere after it.)
#
# A song's files go to $(KELVO_BUILD)/<name>/: the ModData.h that the
# installed kelvo converts (again whenever the module or kelvo changes),
# the forwards of its "header\gba.h" to $(KELVO_PLATFORM_HEADER), and the
# source that keeps its tables private and exports `const KelvoSong <name>`.
# <name>.h, which declares it, goes to $(KELVO_BUILD)/include. A sound's
# <name>.c and <name>.h, which kelvo-sound writes, go to
# $(KELVO_BUILD)/sounds. The game links $(KELVO_OBJECTS), the songs, the
# sounds and the player; it compiles with $(KELVO_CFLAGS) the files that
# include their headers, and makes them depend on $(KELVO_HEADERS).
#
# Every recipe reads $(CC), $(CPPFLAGS) and $(CFLAGS) as they stand when it
# runs, so a game may set them before or after the include. The player and
# the driver are compiled with the game's flags and then
# $(KELVO_PLAYER_CFLAGS), -O2 among them, whatever the game's own.
#
# For the Game Boy Advance (CC = arm-none-eabi-gcc), the ROM also links
# $(KELVO_GBA_OBJECTS), the driver, the start-up code and the runtime's
# memset and memcpy, with $(KELVO_GBA_LDFLAGS), which name the installed
# linker script (it brings in libgcc); `make game.gba` then makes the ROM
# from game.elf with $(KELVO_OBJCOPY).

KELVO_SHARE := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
KELVO ?= $(KELVO_SHARE)/../../bin/kelvo
KELVO_SOUND ?= $(KELVO_SHARE)/../../bin/kelvo-sound
KELVO_BUILD ?= kelvo_songs
KELVO_PLATFORM_HEADER ?= $(KELVO_SHARE)/header/gba.h
KELVO_CFLAGS = -I$(KELVO_SHARE) -I$(KELVO_SHARE)/gba -I$(KELVO_BUILD)/include -I$(KELVO_BUILD)/sounds
KELVO_PLAYER_CFLAGS = -O2 -ffunction-sections -fdata-sections
KELVO_OBJECTS = $(patsubst $(KELVO_SHARE)/%.c,$(KELVO_BUILD)/player/%.o,$(wildcard $(KELVO_SHARE)/*.c))
KELVO_HEADERS =
KELVO_GBA_OBJECTS = $(KELVO_BUILD)/gba/kelvo_gba.o $(KELVO_BUILD)/gba/runtime.o $(KELVO_BUILD)/gba/crt0.o
KELVO_GBA_LDFLAGS = -mcpu=arm7tdmi -mthumb -nostdlib -T $(KELVO_SHARE)/gba/gba.ld -Wl,--gc-sections
KELVO_OBJCOPY ?= $(CC:gcc=objcopy)

$(KELVO_BUILD)/player/%.o: $(KELVO_SHARE)/%.c $(wildcard $(KELVO_SHARE)/*.h)
	@mkdir -p $(@D)
	$(CC) $(CPPFLAGS) $(CFLAGS) $(KELVO_PLAYER_CFLAGS) -I$(KELVO_SHARE) -c $< -o $@

# The driver's buffers and the player's state go to EWRAM's .ewram_bss, as
# in the figures, leaving IWRAM to the mixer and the game.
$(KELVO_BUILD)/gba/%.o: $(KELVO_SHARE)/gba/%.c $(KELVO_SHARE)/gba/kelvo_gba.h $(wildcard $(KELVO_SHARE)/*.h)
	@mkdir -p $(@D)
	$(CC) $(CPPFLAGS) $(CFLAGS) $(KELVO_PLAYER_CFLAGS) '-DKELVO_GBA_DATA_SECTION=".ewram_bss"' \
	  -I$(KELVO_SHARE) -I$(KELVO_SHARE)/gba -c $< -o $@

$(KELVO_BUILD)/gba/%.o: $(KELVO_SHARE)/gba/%.s
	@mkdir -p $(@D)
	$(CC) -mcpu=arm7tdmi -mthumb-interwork -c $< -o $@

%.gba: %.elf
	$(KELVO_OBJCOPY) -O binary $< $@

# ModData.h includes "header\gba.h": a file of that name beside it for
# compilers outside Windows, header/gba.h for those on it. Each holds one
# line that includes the platform header. The song's rules leave the
# makefile's default goal as it was.
define kelvo_song
_kelvo_goal := $$(.DEFAULT_GOAL)
KELVO_OBJECTS += $(KELVO_BUILD)/$(1)/$(1).o
KELVO_HEADERS += $(KELVO_BUILD)/include/$(1).h

$(KELVO_BUILD)/$(1)/ModData.h: $(2) $(KELVO)
	@mkdir -p $$(@D)
	cd $$(@D) && $(abspath $(KELVO)) $(abspath $(2))

$(KELVO_BUILD)/$(1)/header\gba.h $(KELVO_BUILD)/$(1)/header/gba.h: $(KELVO_PLATFORM_HEADER)
	@mkdir -p $(KELVO_BUILD)/$(1)/header
	printf '#include "%s"\n' '$(abspath $(KELVO_PLATFORM_HEADER))' > '$$@'

$(KELVO_BUILD)/$(1)/$(1).c:
	@mkdir -p $$(@D)
	printf '%s\n' '#define KELVO_SONG_NAME $(1)' '#include "ModData.h"' '#include "Kelvo.h"' > $$@

$(KELVO_BUILD)/include/$(1).h:
	@mkdir -p $$(@D)
	printf '%s\n' '/* The song $(1), converted from $(2). */' \
	  '#ifndef KELVO_SONG_$(1)_H' '#define KELVO_SONG_$(1)_H' '' '#include "Kelvo.h"' '' \
	  'KELVO_DECLARE_SONG($(1));' '' '#endif' > $$@

$(KELVO_BUILD)/$(1)/$(1).o: $(KELVO_BUILD)/$(1)/$(1).c $(KELVO_BUILD)/$(1)/ModData.h \
    $(KELVO_BUILD)/$(1)/header\gba.h $(KELVO_BUILD)/$(1)/header/gba.h \
    $(KELVO_PLATFORM_HEADER) $(KELVO_SHARE)/Kelvo.h $(KELVO_SHARE)/kelvo_song_name.h
	$$(CC) $$(CPPFLAGS) $$(CFLAGS) -I$(KELVO_SHARE) -c $$< -o $$@

.DEFAULT_GOAL := $$(_kelvo_goal)
endef

# A sound: kelvo-sound writes <name>.c and <name>.h together, again whenever
# the WAV file or kelvo-sound changes.
define kelvo_sound
_kelvo_goal := $$(.DEFAULT_GOAL)
KELVO_OBJECTS += $(KELVO_BUILD)/sounds/$(1).o
KELVO_HEADERS += $(KELVO_BUILD)/sounds/$(1).h

$(KELVO_BUILD)/sounds/$(1).c: $(2) $(KELVO_SOUND)
	@mkdir -p $$(@D)
	cd $$(@D) && $(abspath $(KELVO_SOUND)) $(1) $(abspath $(2))

$(KELVO_BUILD)/sounds/$(1).h: $(KELVO_BUILD)/sounds/$(1).c ;

$(KELVO_BUILD)/sounds/$(1).o: $(KELVO_BUILD)/sounds/$(1).c $(KELVO_BUILD)/sounds/$(1).h \
    $(KELVO_SHARE)/Kelvo.h
	$$(CC) $$(CPPFLAGS) $$(CFLAGS) -I$(KELVO_SHARE) -c $$< -o $$@

.DEFAULT_GOAL := $$(_kelvo_goal)
endef

# The songs and sounds named before the include, each after its file.
_kelvo_name = $(subst -,_,$(basename $(notdir $(1))))
$(foreach _kelvo_file,$(KELVO_SONGS),$(eval $(call kelvo_song,$(call _kelvo_name,$(_kelvo_file)),$(_kelvo_file))))
$(foreach _kelvo_file,$(KELVO_SOUNDS),$(eval $(call kelvo_sound,$(call _kelvo_name,$(_kelvo_file)),$(_kelvo_file))))
