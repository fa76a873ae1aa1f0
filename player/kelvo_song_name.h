/* kelvo_song_name.h: a song's tables private to the file that makes the
 * song KELVO_SONG_NAME, the file of one song that Kelvo.h describes:
 *
 *   #define KELVO_SONG_NAME titleMusic
 *   #include "ModData.h"
 *   #include "Kelvo.h"
 *
 * Kelvo.h includes this header each time it is included with
 * KELVO_SONG_NAME defined, so it is read twice in that file; a game never
 * includes it itself. The first time, from ModData.h after its platform
 * header and before its tables, it gives the tables internal linkage: in C
 * by making each `const` of them `static const`, in C++ by an unnamed
 * namespace. The second time, from the file itself, it ends that and
 * defines the song. Between the two, only the tables are read, so no other
 * header sees the redefined keyword. No include guard, as each include
 * acts. */
#ifndef KELVO_SONG_TABLES_OPEN
/* The first include, before the tables. */
#define KELVO_SONG_TABLES_OPEN
#ifdef __cplusplus
namespace {
#else
/* Clang warns of any macro named as a keyword; this one is meant. */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define const static const
#ifdef __clang__
#pragma clang diagnostic pop
#endif
#endif
#else
/* The second, after them. */
#ifdef __cplusplus
}
#else
#undef const
#endif
#undef KELVO_SONG_TABLES_OPEN
KELVO_DEFINE_SONG(KELVO_SONG_NAME);
#undef KELVO_SONG_NAME
#endif
