/* openmpt_render: plays a module in libopenmpt and prints where each row
 * starts, for comparison with `kelvo-play --trace`:
 *
 *   openmpt_render [--rate HZ] [--seconds S] [--channel C] [--wav OUT.wav]
 *                  SONG.mod
 *
 * libopenmpt renders mono, nearest-neighbour (interpolation filter length
 * 1), without volume ramping, Amiga resampler emulation or dither, and
 * stops at the song's end. Between small chunks of the render it reads the
 * order and row playing; each time they change it prints
 *
 *   row ORDER ROW SPEED TEMPO START
 *
 * START being the row's first sample at the rate (the rate is 48,000 Hz
 * unless given). A row that play goes to again at once (a pattern loop of
 * one row) shows as one longer row. The last line is `end SAMPLES`, the
 * render's length.
 *
 * With --channel C the other channels are muted and every sample's data is
 * replaced by a square wave of 4 bytes at +64 and 4 at -64 (its lengths and
 * loops kept), so that the render shows libopenmpt's volume and period on
 * each tick. Each row is then cut into its ticks, as many as its length
 * holds at the tempo, and each tick gets a line
 *
 *   tick ORDER ROW TICK FIRST LAST PERIOD
 *
 * FIRST and LAST are the volume, 0 to 64, in the first and the last
 * quarter of the tick (they differ where a sample ends inside it), from
 * the square's height against one at volume 64 played alone, measured
 * first; PERIOD is the Amiga period of the square's rate, or 0 where the
 * tick begins silent, or -1 where it cannot tell (too few edges, or the
 * volume changes).
 *
 * Exits 1 when libopenmpt cannot load the module. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

enum {
  MOD_HEADER = 1084,       /* title, 31 sample headers, the order table */
  SAMPLE_HEADERS = 20,     /* the first sample header's offset */
  SAMPLE_HEADER = 30,
  SONG_LENGTH = 950,
  ORDER_TABLE = 952,
  PATTERN_BYTES = 1024,
  HALF_WAVE = 4,           /* bytes at each level of the square */
  LEVEL = 64,
  CHUNK = 1                /* samples rendered between position queries */
};

/* The PAL Amiga's clock, which turns a rate of bytes into a period. */
#define AMIGA_CLOCK 3546895.0

typedef struct {
  unsigned char* bytes;
  size_t size;
} File;

static int ReadFile(const char* path, File* file) {
  FILE* in = fopen(path, "rb");
  long size;
  if (!in)
    return 0;
  if (fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0) {
    fclose(in);
    return 0;
  }
  file->size = (size_t)size;
  file->bytes = (unsigned char*)malloc(file->size ? file->size : 1);
  if (!file->bytes || fread(file->bytes, 1, file->size, in) != file->size) {
    fclose(in);
    return 0;
  }
  fclose(in);
  return 1;
}

/* Replaces each sample's bytes by the square wave, from its start. Returns
 * 0 for a file that is not a 4-channel MOD. */
static int SquareSamples(File* file) {
  unsigned char* d = file->bytes;
  size_t offset, patterns = 0;
  int i;
  if (file->size < MOD_HEADER)
    return 0;
  if (memcmp(d + 1080, "M.K.", 4) && memcmp(d + 1080, "M!K!", 4) &&
      memcmp(d + 1080, "FLT4", 4) && memcmp(d + 1080, "4CHN", 4))
    return 0;
  for (i = 0; i < 128; ++i)
    if (d[ORDER_TABLE + i] + 1u > patterns)
      patterns = d[ORDER_TABLE + i] + 1u;
  offset = MOD_HEADER + patterns * PATTERN_BYTES;
  for (i = 0; i < 31; ++i) {
    const unsigned char* h = d + SAMPLE_HEADERS + i * SAMPLE_HEADER;
    const size_t bytes = 2u * (size_t)(h[22] << 8 | h[23]);
    const int looped = (h[28] << 8 | h[29]) > 1;
    size_t k;
    /* A sample without a loop ends on a word of 0, so that its end leaves
     * no step for libopenmpt to smooth away slowly. */
    for (k = 0; k < bytes && offset + k < file->size; ++k)
      d[offset + k] = (unsigned char)(!looped && k + 2 >= bytes ? 0
                                      : (k / HALF_WAVE) % 2 ? 256 - LEVEL : LEVEL);
    offset += bytes;
  }
  return 1;
}

static openmpt_module_ext* Load(const File* file) {
  const openmpt_module_initial_ctl ctls[] = {
      {"play.at_end", "stop"},
      {"render.resampler.emulate_amiga", "0"},
      {"dither", "0"},
      {NULL, NULL}};
  openmpt_module_ext* ext = openmpt_module_ext_create_from_memory(
      file->bytes, file->size, NULL, NULL, NULL, NULL, NULL, NULL, ctls);
  openmpt_module* mod;
  if (!ext)
    return NULL;
  mod = openmpt_module_ext_get_module(ext);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  return ext;
}

static void Solo(openmpt_module_ext* ext, int channel) {
  openmpt_module_ext_interface_interactive interactive;
  int c, channels = openmpt_module_get_num_channels(openmpt_module_ext_get_module(ext));
  if (!openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE,
                                        &interactive, sizeof interactive))
    return;
  for (c = 0; c < channels; ++c)
    interactive.set_channel_mute_status(ext, c, c != channel);
}

typedef struct {
  int order, row, speed, tempo;
  size_t start;
} Row;

typedef struct {
  Row* rows;
  size_t count, capacity;
  short* samples;  /* the render, with --channel */
  unsigned short* tempos;  /* and the tempo after each sample */
  size_t length, room;
} Render;

static void AddRow(Render* r, const Row* row) {
  if (r->count == r->capacity) {
    r->capacity = r->capacity ? 2 * r->capacity : 1024;
    r->rows = (Row*)realloc(r->rows, r->capacity * sizeof *r->rows);
    if (!r->rows)
      exit(2);
  }
  r->rows[r->count++] = *row;
}

static void Keep(Render* r, const short* samples, size_t n, int tempo) {
  size_t i;
  if (r->length + n > r->room) {
    r->room = r->room ? 2 * r->room : 1 << 20;
    r->samples = (short*)realloc(r->samples, r->room * sizeof *r->samples);
    r->tempos = (unsigned short*)realloc(r->tempos, r->room * sizeof *r->tempos);
    if (!r->samples || !r->tempos)
      exit(2);
  }
  memcpy(r->samples + r->length, samples, n * sizeof *samples);
  for (i = 0; i < n; ++i)
    r->tempos[r->length + i] = (unsigned short)tempo;
  r->length += n;
}

/* Renders the module to its end or `limit` samples, noting each row. */
static void Play(openmpt_module* mod, int rate, size_t limit, int keep, Render* r, FILE* wav) {
  short buffer[CHUNK];
  size_t done = 0, n;
  Row last = {-1, -1, 0, 0, 0};
  while (done < limit && (n = openmpt_module_read_mono(mod, rate, CHUNK, buffer)) > 0) {
    Row now;
    now.order = openmpt_module_get_current_order(mod);
    now.row = openmpt_module_get_current_row(mod);
    now.speed = openmpt_module_get_current_speed(mod);
    now.tempo = openmpt_module_get_current_tempo(mod);
    now.start = done;
    if (now.order != last.order || now.row != last.row)
      AddRow(r, &now);
    last = now;
    if (keep)
      Keep(r, buffer, n, now.tempo);
    if (wav)
      fwrite(buffer, sizeof *buffer, n, wav);
    done += n;
  }
  r->length = keep ? r->length : done;
}

/* Where the square changes sign between samples i - 1 and i. */
static int Edge(const short* s, size_t i) {
  return (s[i] > 0) != (s[i - 1] > 0) && s[i] != 0 && s[i - 1] != 0;
}

/* The height of the square in samples [from, to): the largest magnitude,
 * or 0 where the samples never change sign. That is no square: a voice
 * that stands still, or what libopenmpt leaves as a sample ends, a step
 * that it takes down slowly to 0. */
static int Height(const short* s, size_t from, size_t to) {
  int top = 0, edges = 0;
  size_t i;
  for (i = from; i < to; ++i) {
    int m = s[i] < 0 ? -s[i] : s[i];
    if (m > top)
      top = m;
    edges += i > from && Edge(s, i);
  }
  return edges ? top : 0;
}

/* The period of the square in samples [from, to): from the first edge to
 * the last, each edge being HALF_WAVE bytes on. Half-waves that differ by
 * more than a sample, where the square jumps (at a loop that is no whole
 * number of waves, or a new sample taken up at a loop's end), give -1, as
 * do fewer than three edges. */
static double Period(const short* s, size_t from, size_t to, int rate) {
  size_t i, first = 0, last = 0, shortest = (size_t)-1, longest = 0;
  int edges = 0;
  for (i = from + 1; i < to; ++i) {
    if (Edge(s, i)) {
      if (edges++ == 0)
        first = i;
      else if (i - last < shortest)
        shortest = i - last;
      if (edges > 1 && i - last > longest)
        longest = i - last;
      last = i;
    }
  }
  if (edges < 3 || longest > shortest + 1)
    return -1;
  /* bytes a second = HALF_WAVE x (edges - 1) / seconds */
  return AMIGA_CLOCK * (double)(last - first) / ((double)rate * HALF_WAVE * (edges - 1));
}

/* The ticks of row `k`, as samples from its start: each lasts as many
 * whole samples as its tempo gives (libopenmpt drops the fraction), the
 * tempo read after its first sample. Returns their number, or 0 where they
 * do not fill the row. */
static int Ticks(const Render* r, size_t k, int rate, size_t* starts, int most) {
  const size_t start = r->rows[k].start;
  const size_t end = k + 1 < r->count ? r->rows[k + 1].start : r->length;
  size_t at = start;
  int ticks = 0;
  while (at < end && ticks < most) {
    const int tempo = r->tempos[at];
    starts[ticks++] = at;
    at += (size_t)(rate * 5 / (2 * tempo));
  }
  starts[ticks] = end;
  return at == end ? ticks : 0;
}

/* Returns 0 where a row cannot be cut into its ticks. */
static int PrintTicks(const Render* r, int rate, double unit) {
  enum { MOST = 31 * 16 };
  size_t starts[MOST + 1];
  size_t k;
  for (k = 0; k < r->count; ++k) {
    const Row* row = &r->rows[k];
    int ticks = Ticks(r, k, rate, starts, MOST), t;
    for (t = 0; t < ticks; ++t) {
      /* A sample off each end, where the tick's edge may fall; the volume
       * in the first quarter and in the last, which differ where a sample
       * ends within the tick. */
      const size_t from = starts[t] + 1, to = starts[t + 1] - 1, quarter = (to - from) / 4 + 1;
      const int first = (int)floor(Height(r->samples, from, from + quarter) / unit + 0.5);
      const int last = (int)floor(Height(r->samples, to - quarter, to) / unit + 0.5);
      const double period = !first ? 0 : first == last ? Period(r->samples, from, to, rate) : -1;
      printf("tick %d %d %d %d %d %.1f\n", row->order, row->row, t, first, last, period);
    }
    if (ticks == 0) {
      fprintf(stderr, "openmpt_render: row %d of order %d is no whole number of ticks\n",
              row->row, row->order);
      return 0;
    }
  }
  return 1;
}

/* The square's height at volume 64 on one channel alone: a module of one
 * row with one note of the square sample. */
static double FullHeight(int rate) {
  static unsigned char module[MOD_HEADER + PATTERN_BYTES + 2048];
  File file;
  openmpt_module_ext* ext;
  Render r;
  memset(module, 0, sizeof module);
  memset(&r, 0, sizeof r);
  module[SAMPLE_HEADERS + 22] = 1024 >> 8;  /* 2,048 bytes */
  module[SAMPLE_HEADERS + 25] = 64;         /* volume */
  module[SAMPLE_HEADERS + 29] = 1;          /* no loop */
  module[SONG_LENGTH] = 1;
  memcpy(module + 1080, "M.K.", 4);
  module[MOD_HEADER + 0] = 428 >> 8;  /* period 428, sample 1 */
  module[MOD_HEADER + 1] = 428 & 0xFF;
  module[MOD_HEADER + 2] = 0x10;
  module[MOD_HEADER + 4 * 4 + 2] = 0x0D;  /* row 1: break, to end the song */
  file.bytes = module;
  file.size = sizeof module;
  SquareSamples(&file);
  ext = Load(&file);
  if (!ext)
    return 1;
  Play(openmpt_module_ext_get_module(ext), rate, (size_t)rate, 1, &r, NULL);
  openmpt_module_ext_destroy(ext);
  return Height(r.samples, 0, r.length) / 64.0;
}

int main(int argc, char** argv) {
  int rate = 48000, channel = -1, i;
  double seconds = 600;
  const char* wavPath = NULL;
  const char* path = NULL;
  File file;
  openmpt_module_ext* ext;
  Render r;
  FILE* wav = NULL;
  for (i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rate") && i + 1 < argc)
      rate = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--channel") && i + 1 < argc)
      channel = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--wav") && i + 1 < argc)
      wavPath = argv[++i];
    else
      path = argv[i];
  }
  if (!path) {
    fprintf(stderr, "usage: openmpt_render [--rate HZ] [--seconds S] [--channel C] "
                    "[--wav OUT.raw] SONG.mod\n");
    return 2;
  }
  if (!ReadFile(path, &file)) {
    fprintf(stderr, "openmpt_render: cannot read %s\n", path);
    return 1;
  }
  if (channel >= 0 && !SquareSamples(&file)) {
    fprintf(stderr, "openmpt_render: %s is not a 4-channel MOD\n", path);
    return 1;
  }
  ext = Load(&file);
  if (!ext) {
    fprintf(stderr, "openmpt_render: libopenmpt cannot load %s\n", path);
    return 1;
  }
  if (channel >= 0)
    Solo(ext, channel);
  if (wavPath && !(wav = fopen(wavPath, "wb"))) {
    perror(wavPath);
    return 1;
  }
  memset(&r, 0, sizeof r);
  Play(openmpt_module_ext_get_module(ext), rate, (size_t)(seconds * rate), channel >= 0, &r, wav);
  if (channel >= 0) {
    if (!PrintTicks(&r, rate, FullHeight(rate)))
      return 1;
  } else {
    size_t k;
    for (k = 0; k < r.count; ++k)
      printf("row %d %d %d %d %lu\n", r.rows[k].order, r.rows[k].row, r.rows[k].speed,
             r.rows[k].tempo, (unsigned long)r.rows[k].start);
  }
  printf("end %lu\n", (unsigned long)r.length);
  if (wav)
    fclose(wav);
  openmpt_module_ext_destroy(ext);
  free(file.bytes);
  return 0;
}
