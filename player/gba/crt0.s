@ Start-up code of a game built with the Kelvo driver (and of the demo ROM),
@ for the memory map of gba.ld: the cartridge header, then the stacks, the
@ copies of .data and of the IWRAM code from ROM, the cleared .bss, and main.
@ Also the interrupt handler's ARM entry, which the BIOS jumps to, and the
@ game's handler it calls, KelvoGbaInterrupt: a weak one here, which calls
@ KelvoGbaVBlank at each VBlank, unless the game defines its own.

    .section .crt0, "ax"
    .arm
    .global _start
_start:
    b       reset

@ 0x04: the logo area, left zero (the emulator's built-in BIOS does not check
@ it; hardware needs the real bytes added by a header tool).
    .fill   156, 1, 0

@ 0xA0..0xBC: title, game code, maker code, fixed byte, unit, device type,
@ reserved bytes and version. Each byte goes through `hbyte`, which sums
@ them for the checksum at 0xBD.
    .set    header_sum, 0
    .macro  hbyte value
    .byte   \value
    .set    header_sum, header_sum + (\value)
    .endm
    .macro  hstring text
    .irpc   ch, "\text"
    hbyte   "'\ch"                  @ quoted, or the macro eats the backslash
    .endr
    .endm

    hstring "KELVOGAME"              @ title: 12 bytes, zero padded
    hbyte   0
    hbyte   0
    hbyte   0
    hstring "CKVE"                   @ game code (not "F...": no save chip)
    hstring "00"                     @ maker code
    hbyte   0x96                     @ fixed value
    hbyte   0                        @ main unit
    hbyte   0                        @ device type
    .rept   7
    hbyte   0                        @ reserved
    .endr
    hbyte   0                        @ software version
    .byte   (-(0x19 + header_sum)) & 0xFF  @ header checksum
    .byte   0, 0                     @ reserved

reset:
    @ IRQ stack at the top of IWRAM's user area, the rest for system mode.
    mov     r0, #0x12
    msr     cpsr_c, r0
    ldr     sp, =__sp_irq
    mov     r0, #0x1F
    msr     cpsr_c, r0
    ldr     sp, =__sp_usr

    ldr     r0, =__iwram_lma
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
    bl      copy_words
    ldr     r0, =__ewram_lma
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
    bl      copy_words

    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    bl      clear_words
    ldr     r1, =__ewram_bss_start
    ldr     r2, =__ewram_bss_end
    bl      clear_words

    ldr     r0, =irq_entry
    ldr     r1, =0x03007FFC                  @ the BIOS's handler pointer
    str     r0, [r1]

    ldr     r0, =main
    mov     lr, pc
    bx      r0
1:  b       1b

@ Copies words from r0 to r1 up to r2.
copy_words:
    cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     copy_words
    bx      lr

@ Zeroes words from r1 up to r2.
clear_words:
    mov     r0, #0
1:  cmp     r1, r2
    strlo   r0, [r1], #4
    blo     1b
    bx      lr

@ The BIOS saves r0-r3, r12 and lr and calls this in ARM state with
@ `ldr pc`. It acknowledges the interrupts that fired, in IF and in the
@ BIOS's own flags (so the BIOS's VBlankIntrWait returns), and passes them
@ to KelvoGbaInterrupt (ARM or Thumb, anywhere).
    .section .iwram_code, "ax"
    .arm
irq_entry:
    mov     r3, #0x04000000
    add     r3, r3, #0x200
    ldr     r0, [r3]                 @ IE in the low half, IF in the high
    and     r0, r0, r0, lsr #16
    strh    r0, [r3, #2]             @ IF: writing 1 clears
    ldr     r2, =0x03007FF8
    ldrh    r1, [r2]
    orr     r1, r1, r0
    strh    r1, [r2]
    stmfd   sp!, {r4, lr}
    ldr     r1, =KelvoGbaInterrupt
    mov     lr, pc
    bx      r1
    ldmfd   sp!, {r4, lr}
    bx      lr
    .ltorg

@ void KelvoGbaInterrupt(uint32_t flags): the default handler, replaced by a
@ game's own of that name. At a VBlank (bit 0) it goes on to KelvoGbaVBlank,
@ which restarts the sound DMA on the buffer mixed last.
    .section .text.KelvoGbaInterrupt, "ax"
    .arm
    .weak   KelvoGbaInterrupt
    .type   KelvoGbaInterrupt, %function
KelvoGbaInterrupt:
    tst     r0, #1
    bxeq    lr
    ldr     r1, =KelvoGbaVBlank
    bx      r1
    .ltorg
