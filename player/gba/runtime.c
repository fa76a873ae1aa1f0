/* The two functions of the C library that the compiler may call on its own
 * (for struct copies and for the player's KELVO_MEMSET). The ROM links no C
 * library; these run from IWRAM as ARM code, a word at a time where they
 * can. */
#include <stddef.h>
#include <stdint.h>

/* Not turned back into calls to themselves, either. */
#define IWRAM_ARM                                                  \
  __attribute__((section(".iwram_code"), target("arm"), noinline, \
                 optimize("no-tree-loop-distribute-patterns")))

void* memset(void* dest, int value, size_t count);
void* memcpy(void* dest, const void* src, size_t count);

/* In ARM code: a byte at a time up to a word's start, then eight words at a
 * time with one store-multiple (the player's state, in EWRAM, is cleared
 * so at each start of a song), then words, then the last bytes. */
__asm__(
    "  .pushsection .iwram_code.memset,\"ax\",%progbits\n"
    "  .syntax unified\n"
    "  .arm\n"
    "  .align 2\n"
    "  .global memset\n"
    "  .type memset, %function\n"
    "memset:\n"
    "  and r1, r1, #255\n"
    "  orr r1, r1, r1, lsl #8\n"
    "  orr r1, r1, r1, lsl #16\n"  /* the byte in each of the word's four */
    "  mov r3, r0\n"                /* the next byte; r0 is returned */
    "1:\n"
    "  tst r3, #3\n"
    "  beq 2f\n"
    "  subs r2, r2, #1\n"
    "  bxcc lr\n"                   /* none left */
    "  strb r1, [r3], #1\n"
    "  b 1b\n"
    "2:\n"
    "  mov r12, r1\n"
    "  subs r2, r2, #32\n"
    "  bcc 4f\n"
    "  push {r4-r9}\n"
    "  mov r4, r1\n"
    "  mov r5, r1\n"
    "  mov r6, r1\n"
    "  mov r7, r1\n"
    "  mov r8, r1\n"
    "  mov r9, r1\n"
    "3:\n"
    "  stmia r3!, {r1, r4-r9, r12}\n"
    "  subs r2, r2, #32\n"
    "  bcs 3b\n"
    "  pop {r4-r9}\n"
    "4:\n"
    "  adds r2, r2, #28\n"          /* the bytes left (below 32), less 4 */
    "5:\n"
    "  strcs r1, [r3], #4\n"
    "  subscs r2, r2, #4\n"
    "  bcs 5b\n"
    /* Below 4 left, less 4: the same two low bits. */
    "  movs r2, r2, lsl #31\n"
    "  strbcs r1, [r3], #1\n"
    "  strbcs r1, [r3], #1\n"
    "  strbmi r1, [r3]\n"
    "  bx lr\n"
    "  .size memset, . - memset\n"
    "  .popsection\n"
#ifdef __thumb__
    "  .thumb\n"
#endif
    );

IWRAM_ARM void* memcpy(void* dest, const void* src, size_t count) {
  unsigned char* d = (unsigned char*)dest;
  const unsigned char* s = (const unsigned char*)src;
  if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
    for (; count >= 4; count -= 4, d += 4, s += 4)
      *(uint32_t*)(void*)d = *(const uint32_t*)(const void*)s;
  }
  while (count-- > 0)
    *d++ = *s++;
  return dest;
}
