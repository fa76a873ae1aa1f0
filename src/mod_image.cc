/*
 * Holds the global module record and frees its buffers, zeroing it so that a second call frees
 * nothing.
 */
#include "mod_image.h"

#include <cstring>

ST_MOD_IMAGE gMod;

void FreeModImage() {
  if (gMod.patterns) {
    for (unsigned p = 0; p < gMod.patternCount; ++p)
      delete[] gMod.patterns[p];
    delete[] gMod.patterns;
  }
  for (u32 k = 0; k < gMod.sampleDataCount && k < SAMPLE_SLOTS; ++k)
    delete[] gMod.sampleData[k].data;
  memset(&gMod, 0, sizeof gMod);
}
