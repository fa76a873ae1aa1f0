/* The demo song: its ModData.h's tables stay private to this file, which
 * exports gDemoSong. */
#define KELVO_SONG_NAME gDemoSong
#include "ModData.h"
#include "Kelvo.h"
