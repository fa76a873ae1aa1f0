/* xmp_trace: plays a module in libxmp, ProTracker mode, and prints what
 * `kelvo-play --trace` prints, one line per tick, until the song's end:
 *
 *   ORDER ROW TICK SPEED BPM, then SLOT VOLUME PERIOD per channel
 *
 * SLOT is libxmp's instrument, or -1 while the channel has none;
 * PERIOD is libxmp's period, which it computes, with one decimal. With
 * --wav it also renders the module, nearest-neighbour, mono, 16-bit, at the
 * rate given. libxmp makes each tick a whole number of samples, rounded
 * down, so its render runs ahead of the exact tick times (by 0.04% at 125
 * BPM); the render is put back on them by repeating a tick's last sample
 * whenever the dropped fractions add up to one, so that the two renders can
 * be compared over a whole song.
 *
 *   xmp_trace [--rate HZ] [--seconds S] [--wav OUT.wav] SONG.mod
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmp.h>

static void PutLE(FILE* out, unsigned long value, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i)
    fputc((int)((value >> (8 * i)) & 0xFF), out);
}

static void WavHeader(FILE* out, unsigned long rate, unsigned long samples) {
  unsigned long data = samples * 2;
  fwrite("RIFF", 1, 4, out);
  PutLE(out, 36 + data, 4);
  fwrite("WAVEfmt ", 1, 8, out);
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);
  PutLE(out, 1, 2);
  PutLE(out, rate, 4);
  PutLE(out, rate * 2, 4);
  PutLE(out, 2, 2);
  PutLE(out, 16, 2);
  fwrite("data", 1, 4, out);
  PutLE(out, data, 4);
}

int main(int argc, char** argv) {
  long rate = 18157;
  double seconds = 600;
  const char* wav = NULL;
  const char* path = NULL;
  xmp_context ctx;
  struct xmp_frame_info fi;
  struct xmp_module_info mi;
  int started[XMP_MAX_CHANNELS] = {0};
  FILE* out = NULL;
  unsigned long samples = 0;
  double played = 0, owed = 0;
  int i, c, channels;

  for (i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rate") && i + 1 < argc)
      rate = atol(argv[++i]);
    else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--wav") && i + 1 < argc)
      wav = argv[++i];
    else
      path = argv[i];
  }
  if (!path) {
    fprintf(stderr, "usage: xmp_trace [--rate HZ] [--seconds S] [--wav OUT.wav] SONG.mod\n");
    return 2;
  }
  ctx = xmp_create_context();
  if (xmp_load_module(ctx, path) != 0) {
    fprintf(stderr, "xmp_trace: libxmp cannot load %s\n", path);
    return 1;
  }
  /* libxmp's lowest rate is 8,000 Hz. */
  if (xmp_start_player(ctx, (int)rate, XMP_FORMAT_MONO) != 0) {
    fprintf(stderr, "xmp_trace: libxmp cannot play at %ld Hz\n", rate);
    return 1;
  }
  xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
  xmp_get_module_info(ctx, &mi);
  channels = mi.mod->chn;
  if (wav) {
    out = fopen(wav, "wb");
    if (!out) {
      perror(wav);
      return 1;
    }
    WavHeader(out, (unsigned long)rate, 0);
  }
  while (played < seconds && xmp_play_frame(ctx) == 0) {
    xmp_get_frame_info(ctx, &fi);
    if (fi.loop_count > 0)
      break;
    printf("%d %d %d %d %d", fi.pos, fi.row, fi.frame, fi.speed, fi.bpm);
    for (c = 0; c < channels && c < 4; ++c) {
      const struct xmp_channel_info* ci = &fi.channel_info[c];
      if (ci->event.ins || ci->period)
        started[c] = 1;
      /* 255 is libxmp's "no instrument": a slot without a sample. */
      printf(" %d %d %.1f", started[c] && ci->instrument != 255 ? ci->instrument : -1,
             ci->volume, ci->period / 4096.0);
    }
    printf("\n");
    if (out) {
      const unsigned char* bytes = (const unsigned char*)fi.buffer;
      fwrite(bytes, 1, (size_t)fi.buffer_size, out);
      samples += (unsigned long)fi.buffer_size / 2;
      owed += rate * 2.5 / fi.bpm - fi.buffer_size / 2;
      for (; owed >= 1 && fi.buffer_size >= 2; owed -= 1, ++samples)
        fwrite(bytes + fi.buffer_size - 2, 1, 2, out);
    }
    played += fi.frame_time / 1e6;
  }
  if (out) {
    fseek(out, 0, SEEK_SET);
    WavHeader(out, (unsigned long)rate, samples);
    fclose(out);
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return 0;
}
