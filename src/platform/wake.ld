/* Added to the linker's own script (INSERT): what an idle door's every wake reads sits on
   as few pages as it fits (platform/wake_placement.h). */
SECTIONS
{
  /* The code of the wake, from the start of a page. */
  .text.wake : ALIGN(4096) { *(.text.hot.wake) }
}
INSERT BEFORE .text;

SECTIONS
{
  /* The state of the wake, on one page of its own. */
  .wake_data : ALIGN(4096) { *(.wake_data) }
}
INSERT AFTER .data;

SECTIONS
{
  /* The small constants the compiler keeps in memory for every module, together. */
  .rodata.cst : { *(.rodata.cst2) *(.rodata.cst4) *(.rodata.cst8) *(.rodata.cst16) *(.rodata.cst32) }
}
INSERT AFTER .rodata;

ASSERT(SIZEOF(.wake_data) <= 4096, "the state an idle wake reads has outgrown its page: see platform/wake_placement.h");
