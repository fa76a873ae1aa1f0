/* Prints what KelvoMixEdges (mix_edges.h) mixes with the player's C code,
 * on the host: the hash of its bytes and their count, as the test ROM
 * of mix_checks.c built with CHECK=edges keeps them.
 *
 *   mix_edges
 */
#include <stdio.h>

#include "mix_edges.h"

int main(void) {
  uint32_t hash, total;
  KelvoMixEdges(&hash, &total);
  printf("%lu %lu\n", (unsigned long)hash, (unsigned long)total);
  return 0;
}
