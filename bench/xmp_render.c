/* xmp_render: renders a module with libxmp's xmp_play_buffer, ProTracker
 * mode, nearest-neighbour, mono, 16-bit, to the song's end, writing the raw
 * samples to OUT (for the speed comparison in player.sh).
 *
 *   xmp_render RATE SONG.mod OUT
 */
#include <stdio.h>
#include <stdlib.h>
#include <xmp.h>

int main(int argc, char** argv) {
  static short buffer[4096];
  xmp_context ctx;
  FILE* out;
  int rate;
  if (argc != 4)
    return 2;
  rate = atoi(argv[1]);
  ctx = xmp_create_context();
  if (xmp_load_module(ctx, argv[2]) != 0 ||
      xmp_start_player(ctx, rate, XMP_FORMAT_MONO) != 0)
    return 1;
  xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
  out = fopen(argv[3], "wb");
  if (!out)
    return 1;
  /* loop = 1: stop at the first time the song comes back. */
  while (xmp_play_buffer(ctx, buffer, sizeof buffer, 1) == 0)
    fwrite(buffer, 1, sizeof buffer, out);
  fclose(out);
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return 0;
}
