/* Kelvo.h: an example of the player's companion header that "ModData.h"
 * includes. It declares the two record types whose objects the generated
 * header defines. A player may add members after the ones below, or use its
 * own names for them, as long as the order and the types stay as they are. */
#ifndef KELVO_PLAYER_H
#define KELVO_PLAYER_H

/* u8, s8 and u16 come from the platform header, included first. */

/* One sample slot: dModSmpTable holds one per slot that the song can name. */
typedef struct {
  u16 length;      /* in 16-bit words: the data has 2 x length bytes */
  u8 finetune;     /* the module's finetune byte, unchanged */
  u8 volume;       /* 0 to 64 in a well-formed module */
  u16 loopStart;   /* in words */
  u16 loopLength;  /* in words; 1 or 0 means no loop */
  const s8* data;  /* the sample bytes, or 0 for a slot without data */
} ST_SAMPLE_HEADER;

/* The whole module: dModTable. */
typedef struct {
  const ST_SAMPLE_HEADER* sampleTable;  /* dModSmpTable */
  const u8* orderTable;                 /* dModOrderTable: pattern numbers */
  const u8* const* patternTable;        /* dModPatternTable: 1,024 bytes each,
                                           64 rows x 4 channels x (note,
                                           sample, effect, parameter) */
  u8 songLength;                        /* entries of orderTable */
  struct {
    u8 patternCount;                    /* entries of patternTable */
    u8 reserved1;                       /* written as 0 */
    u8 reserved2;                       /* written as 0 */
  } info;
} ST_MOD_HEADER;

#endif /* KELVO_PLAYER_H */
