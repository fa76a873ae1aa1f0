/* corpus_check: compares the module data of a generated ModData.h, compiled
 * in, with what libxmp reads from the same module file.
 *
 *   cc -I<dir holding "header\gba.h"> -I<examples> -I<dir of ModData.h>
 *      corpus_check.c $(pkg-config --cflags --libs libxmp)
 *   corpus_check MODULE.mod
 *
 * Prints one line per disagreement and exits 1 if there is any, 2 if libxmp
 * cannot load the module, 0 when everything agrees. */
#include <stdio.h>
#include <xmp.h>

#include "ModData.h"

/* Our note indexes the 60-period table 1712 .. 56; libxmp numbers semitones
 * from its lowest C, with 0 meaning no note. Period 1712 is libxmp's note 37,
 * so libxmp's note is always ours plus this. */
enum { LIBXMP_NOTE_OFFSET = 37 };

/* Our cell values for an empty note and an empty sample number. */
enum { OUR_NO_NOTE = 63, OUR_NO_SAMPLE = 31 };

enum { ROWS = 64, CHANNELS = 4, CELL_BYTES = 4, SLOTS = 31 };

static const char* sModule;
static int sDisagreements;

static void Disagree(const char* what, int ours, int theirs) {
  printf("%s: %s: ours %d, libxmp %d\n", sModule, what, ours, theirs);
  ++sDisagreements;
}

static void Compare(const char* what, int ours, int theirs) {
  if (ours != theirs)
    Disagree(what, ours, theirs);
}

/* The slots in dModSmpTable: up to the last one with data. */
static int OurSlotCount(void) {
  return (int)(sizeof dModSmpTable / sizeof dModSmpTable[0]);
}

/* libxmp keeps a MOD cell's effect and parameter as stored except for a few
 * it rewrites on loading; those are told apart here, so every other effect is
 * compared byte for byte. Returns whether libxmp's (fxt, fxp) is what it makes
 * of our stored (effect, parameter). */
static int SameEffect(int effect, int parameter, int fxt, int fxp) {
  if (effect == fxt && parameter == fxp)
    return 1;
  /* With parameter 0, slides "continue" the last value; libxmp turns the
   * combined ones into their plain form and drops the rest. */
  if (parameter == 0) {
    if (effect == 0x5 && fxt == 0x3 && fxp == 0)
      return 1;
    if (effect == 0x6 && fxt == 0x4 && fxp == 0)
      return 1;
    if ((effect == 0x1 || effect == 0x2 || effect == 0xA) && fxt == 0 &&
        fxp == 0)
      return 1;
  }
  return 0;
}

static void ComparePatterns(const struct xmp_module* mod) {
  char what[160];
  int pattern, row, channel;
  Compare("channel count", CHANNELS, mod->chn);
  /* libxmp reads as many patterns as the largest of all 128 order entries
   * calls for, we only those the song plays; compare the ones we have. */
  if (dModTable.info.patternCount > mod->pat)
    Disagree("pattern count (ours at most libxmp's)",
             dModTable.info.patternCount, mod->pat);
  for (pattern = 0; pattern < dModTable.info.patternCount && pattern < mod->pat;
       ++pattern) {
    const struct xmp_pattern* xp = mod->xxp[pattern];
    snprintf(what, sizeof what, "pattern %d rows", pattern);
    Compare(what, ROWS, xp->rows);
    for (row = 0; row < ROWS && row < xp->rows; ++row) {
      for (channel = 0; channel < CHANNELS; ++channel) {
        const u8* cell =
            dModPatternTable[pattern] + (row * CHANNELS + channel) * CELL_BYTES;
        const struct xmp_event* e =
            &mod->xxt[xp->index[channel]]->event[row];
        int ourNote = cell[0] == OUR_NO_NOTE ? 0 : cell[0] + LIBXMP_NOTE_OFFSET;
        int ourInstrument = cell[1] == OUR_NO_SAMPLE ? 0 : cell[1] + 1;
        snprintf(what, sizeof what, "pattern %d row %d channel %d", pattern,
                 row, channel);
        if (ourNote != e->note) {
          printf("%s: %s: note ours %d (libxmp numbering %d), libxmp %d\n",
                 sModule, what, cell[0], ourNote, e->note);
          ++sDisagreements;
        }
        if (ourInstrument != e->ins) {
          printf("%s: %s: sample ours %d (instrument %d), libxmp %d\n",
                 sModule, what, cell[1], ourInstrument, e->ins);
          ++sDisagreements;
        }
        if (!SameEffect(cell[2], cell[3], e->fxt, e->fxp)) {
          printf("%s: %s: effect ours %X%02X, libxmp %X%02X\n", sModule, what,
                 cell[2], cell[3], e->fxt, e->fxp);
          ++sDisagreements;
        }
      }
    }
  }
}

static void CompareSamples(const struct xmp_module* mod) {
  char what[160];
  int slot;
  Compare("instrument count", SLOTS, mod->ins);
  for (slot = 0; slot < SLOTS && slot < mod->ins; ++slot) {
    const struct xmp_instrument* xi = &mod->xxi[slot];
    const struct xmp_sample* xs;
    ST_SAMPLE_HEADER ours = {0, 0, 0, 0, 0, 0};
    int bytes, compared, i, sid;
    if (slot < OurSlotCount())
      ours = dModSmpTable[slot];

    /* A MOD instrument is its one sample, of the same number. */
    sid = xi->nsm > 0 ? xi->sub[0].sid : slot;
    if (sid < 0 || sid >= mod->smp) {
      snprintf(what, sizeof what, "slot %d sample number", slot);
      Disagree(what, slot, sid);
      continue;
    }
    xs = &mod->xxs[sid];

    bytes = ours.length * 2;
    snprintf(what, sizeof what, "slot %d length (bytes)", slot);
    Compare(what, bytes, xs->len);
    snprintf(what, sizeof what, "slot %d has data", slot);
    Compare(what, bytes > 0, ours.data != 0);

    /* Past the last slot with data we keep nothing but that it is empty. */
    if (slot >= OurSlotCount())
      continue;

    /* libxmp turns away a module with a volume above 64 or a finetune
     * above 15, so in every module it loads both are in range and compare
     * exactly. Its finetune is the signed low nibble in 1/128 semitones. */
    if (xi->nsm > 0) {
      int finetune = ((ours.finetune & 0x0F) ^ 8) - 8;
      snprintf(what, sizeof what, "slot %d volume", slot);
      Compare(what, ours.volume, xi->sub[0].vol);
      snprintf(what, sizeof what, "slot %d finetune (x 16)", slot);
      Compare(what, finetune * 16, xi->sub[0].fin);
    }

    /* A loop length of 0 or 1 word means the sample does not loop; a slot
     * without data has nothing to loop. */
    if (bytes == 0)
      continue;
    snprintf(what, sizeof what, "slot %d loops", slot);
    Compare(what, ours.loopLength > 1, (xs->flg & XMP_SAMPLE_LOOP) != 0);
    if (ours.loopLength > 1 && (xs->flg & XMP_SAMPLE_LOOP)) {
      snprintf(what, sizeof what, "slot %d loop start (bytes)", slot);
      Compare(what, ours.loopStart * 2, xs->lps);
      snprintf(what, sizeof what, "slot %d loop end (bytes)", slot);
      Compare(what, (ours.loopStart + ours.loopLength) * 2, xs->lpe);
    }

    if (bytes == 0 || ours.data == 0 || xs->data == 0 || xs->len != bytes)
      continue;
    /* Where a sample loops, libxmp rewrites the bytes after the loop's end
     * (for its interpolation), so the bytes are compared up to there. */
    compared = bytes;
    if (ours.loopLength > 1) {
      int loopEnd = (ours.loopStart + ours.loopLength) * 2;
      if (loopEnd < compared)
        compared = loopEnd;
    }
    for (i = 0; i < compared; ++i) {
      if ((s8)xs->data[i] != ours.data[i]) {
        snprintf(what, sizeof what, "slot %d byte %d (first to differ)", slot,
                 i);
        Disagree(what, ours.data[i], (s8)xs->data[i]);
        break;
      }
    }
  }
}

static void CompareOrder(const struct xmp_module* mod) {
  char what[160];
  int i;
  Compare("song length", dModTable.songLength, mod->len);
  if (dModTable.orderTable != dModOrderTable)
    Disagree("dModTable.orderTable is dModOrderTable", 0, 1);
  if (dModTable.sampleTable != dModSmpTable)
    Disagree("dModTable.sampleTable is dModSmpTable", 0, 1);
  for (i = 0; i < dModTable.songLength && i < mod->len; ++i) {
    snprintf(what, sizeof what, "order %d", i);
    Compare(what, dModOrderTable[i], mod->xxo[i]);
  }
}

int main(int argc, char** argv) {
  xmp_context context;
  struct xmp_module_info info;
  if (argc != 2) {
    fprintf(stderr, "usage: corpus_check MODULE.mod\n");
    return 2;
  }
  sModule = argv[1];
  context = xmp_create_context();
  if (!context || xmp_load_module(context, argv[1]) != 0) {
    printf("%s: libxmp cannot load it\n", sModule);
    return 2;
  }
  xmp_get_module_info(context, &info);
  CompareOrder(info.mod);
  ComparePatterns(info.mod);
  CompareSamples(info.mod);
  xmp_release_module(context);
  xmp_free_context(context);
  return sDisagreements ? 1 : 0;
}
