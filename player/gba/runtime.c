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

IWRAM_ARM void* memset(void* dest, int value, size_t count) {
  unsigned char* d = (unsigned char*)dest;
  const uint32_t word = 0x01010101u * (unsigned char)value;
  while (count > 0 && ((uintptr_t)d & 3) != 0) {
    *d++ = (unsigned char)value;
    --count;
  }
  for (; count >= 16; count -= 16, d += 16) {
    uint32_t* w = (uint32_t*)(void*)d;
    w[0] = word;
    w[1] = word;
    w[2] = word;
    w[3] = word;
  }
  for (; count >= 4; count -= 4, d += 4)
    *(uint32_t*)(void*)d = word;
  while (count-- > 0)
    *d++ = (unsigned char)value;
  return dest;
}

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
