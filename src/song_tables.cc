/*
 * Builds the player's tables over gMod: header fields are copied, while sample data, patterns and
 * order table are pointed to. The song points at the module beside it, so a copied SongTables
 * still refers to the original.
 */
#include "song_tables.h"

#include "header_writer.h"
#include "mod_image.h"

void MakeSongTables(SongTables& tables) {
  const int entries = SampleTableEntries();
  tables.samples.assign(static_cast<size_t>(entries), ST_SAMPLE_HEADER());
  for (int s = 0; s < entries; ++s) {
    const ST_MOD_SAMPLE& slot = gMod.samples[s];
    ST_SAMPLE_HEADER& entry = tables.samples[static_cast<size_t>(s)];
    entry.length = slot.length;
    entry.finetune = slot.finetune;
    entry.volume = slot.volume;
    entry.loopStart = slot.loopStart;
    entry.loopLength = slot.loopLength;
    // An empty slot has dataIndex -1 and keeps its place with null data, so sample numbers still
    // match.
    entry.data = slot.dataIndex >= 0 ? gMod.sampleData[slot.dataIndex].data : nullptr;
  }
  tables.module.sampleTable = tables.samples.empty() ? nullptr : tables.samples.data();
  tables.module.orderTable = gMod.order;
  tables.module.patternTable = gMod.patterns;
  tables.module.songLength = gMod.songLength;
  tables.module.info.patternCount = gMod.patternCount;
  tables.module.info.reserved1 = 0;
  tables.module.info.reserved2 = 0;
  tables.song.module = &tables.module;
  tables.song.sampleCount = static_cast<unsigned>(entries);
}
