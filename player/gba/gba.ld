/* Memory map of a game built with the Kelvo driver (and of the demo ROM).
 * Code and constant data stay in ROM. IWRAM holds the code that runs often,
 * the sections named .iwram_code (the player's mixer, but for the framing
 * it keeps in ROM, and the runtime's memset and memcpy name their own),
 * then .data and .bss; EWRAM holds the sections named .ewram and
 * .ewram_bss (the driver's buffers and the player's state). The start-up
 * code (crt0.s) copies what has a load address in ROM and clears the two
 * .bss areas. libgcc, for the player's divisions, is linked here, after
 * the game's objects, so that a link command needs no -lgcc of its own. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)
GROUP(-lgcc)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  ewram (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 32K
}

/* The top of IWRAM holds the BIOS's words (0x03007FF0 on); the IRQ stack
 * sits below them, the main stack below that. */
__sp_irq = 0x03007FA0;
__sp_usr = 0x03007F00;

SECTIONS {
  .text : {
    KEEP(*(.crt0))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > rom

  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > rom

  .ARM.exidx : { *(.ARM.exidx*) } > rom

  .iwram : {
    __iwram_start = .;
    *(.iwram_code .iwram_code.*)
    *(.data .data.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > iwram AT > rom
  __iwram_lma = LOADADDR(.iwram);

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram

  .ewram : {
    __ewram_start = .;
    *(.ewram .ewram.*)
    . = ALIGN(4);
    __ewram_end = .;
  } > ewram AT > rom
  __ewram_lma = LOADADDR(.ewram);

  .ewram_bss (NOLOAD) : {
    __ewram_bss_start = .;
    *(.ewram_bss .ewram_bss.*)
    . = ALIGN(4);
    __ewram_bss_end = .;
  } > ewram

  /DISCARD/ : { *(.comment .note.*) }
}
