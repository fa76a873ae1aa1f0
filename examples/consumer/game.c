/* game.c: stands in for a game's music code. It includes the header that
 * kelvo generated, follows the song's order table into the pattern table the
 * way a player does, and prints a summary of the module. */
#include <stdio.h>

#include "ModData.h"

int main(void) {
  const ST_MOD_HEADER* mod = &dModTable;
  const unsigned slots = sizeof dModSmpTable / sizeof dModSmpTable[0];
  unsigned long sampleBytes = 0;
  unsigned position, slot;

  /* Each slot's data holds 2 bytes per length word; an empty slot has none. */
  for (slot = 0; slot < slots; ++slot)
    if (mod->sampleTable[slot].data)
      sampleBytes += 2ul * mod->sampleTable[slot].length;

  /* A player indexes the pattern table with each order entry. */
  for (position = 0; position < mod->songLength; ++position)
    if (mod->orderTable[position] >= mod->info.patternCount ||
        !mod->patternTable[mod->orderTable[position]]) {
      printf("position %u names pattern %u, but there are only %u\n",
             position, (unsigned)mod->orderTable[position],
             (unsigned)mod->info.patternCount);
      return 1;
    }

  printf("song length %u, patterns %u, sample slots %u, sample bytes %lu\n",
         (unsigned)mod->songLength, (unsigned)mod->info.patternCount, slots,
         sampleBytes);
  return 0;
}
