// The tables that "ModData.h" holds, built in memory from gMod, for the
// player to play as a game plays the generated header.
#ifndef KELVO_SONG_TABLES_H_
#define KELVO_SONG_TABLES_H_

#include <vector>

#include "Kelvo.h"

struct SongTables {
  std::vector<ST_SAMPLE_HEADER> samples;  // dModSmpTable
  ST_MOD_HEADER module;                   // dModTable
  KelvoSong song;                         // the two as the player takes them
};

// Fills `tables` from gMod, which must stay loaded while they are used:
// they point into its patterns, order table and sample data.
void MakeSongTables(SongTables& tables);

#endif  // KELVO_SONG_TABLES_H_
