/* The second song, written by tools/make_demo_mod.py --song second: its
 * tables stay private to this file, which exports gSecondSong. */
#define KELVO_SONG_NAME gSecondSong
#include "ModData.h"
#include "Kelvo.h"
