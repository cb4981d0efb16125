/* Added to the linker's own script for qvcl.dll. Nothing in the library unwinds: its code is
   built without exceptions and without unwind tables, and it carries no unwinder. The unwind
   tables that the prebuilt parts bring along (zlib, the C runtime's start-up) are therefore only
   bytes in the file, and go. The start-up's own begin and end marks of the table stay, because
   its registration code names them; the table between them is then empty. */
SECTIONS
{
  /DISCARD/ : { EXCLUDE_FILE(*crtbegin.o *crtend.o) *(.eh_frame) }
}
INSERT BEFORE .text;
