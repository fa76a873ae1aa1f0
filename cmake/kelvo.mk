# kelvo.mk: make rules that turn MOD modules into the songs of a game.
# Include it from the installed share/kelvo, then call kelvo_song once per
# song, with a C identifier for its name:
#
#   include /usr/local/share/kelvo/kelvo.mk
#   $(eval $(call kelvo_song,title_music,music/title.mod))
#
# A song's files go to $(KELVO_BUILD)/<name>/: the ModData.h that the
# installed kelvo converts (again whenever the module or kelvo changes),
# the forwards of its "header\gba.h" to $(KELVO_PLATFORM_HEADER), and the
# source that keeps its tables private and exports `const KelvoSong <name>`.
# <name>.h, which declares it, goes to $(KELVO_BUILD)/include. The game links
# $(KELVO_OBJECTS), the songs and the player built with $(CC) and $(CFLAGS);
# it compiles with $(KELVO_CFLAGS) the files that include a song's header,
# and makes them depend on $(KELVO_HEADERS).

KELVO_SHARE := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
KELVO ?= $(KELVO_SHARE)/../../bin/kelvo
KELVO_BUILD ?= kelvo_songs
KELVO_PLATFORM_HEADER ?= $(KELVO_SHARE)/header/gba.h
KELVO_CFLAGS = -I$(KELVO_SHARE) -I$(KELVO_BUILD)/include
KELVO_OBJECTS = $(KELVO_BUILD)/player/kelvo_player.o $(KELVO_BUILD)/player/kelvo_mix.o
KELVO_HEADERS =

$(KELVO_BUILD)/player/%.o: $(KELVO_SHARE)/%.c $(KELVO_SHARE)/Kelvo.h $(KELVO_SHARE)/kelvo_internal.h
	@mkdir -p $(@D)
	$(CC) $(CPPFLAGS) $(CFLAGS) -I$(KELVO_SHARE) -c $< -o $@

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
    $(KELVO_PLATFORM_HEADER) $(KELVO_SHARE)/Kelvo.h
	$(CC) $(CPPFLAGS) $(CFLAGS) -I$(KELVO_SHARE) -c $$< -o $$@

.DEFAULT_GOAL := $$(_kelvo_goal)
endef
