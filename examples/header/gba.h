/* gba.h: an example of the platform header that "ModData.h" includes as
 * "header\gba.h". A game project normally has its own, from its toolkit;
 * whatever it is, it must declare u8 and s8 (and, for the example Kelvo.h,
 * u16). */
#ifndef KELVO_EXAMPLE_GBA_H
#define KELVO_EXAMPLE_GBA_H

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;

#endif /* KELVO_EXAMPLE_GBA_H */
