// One absolute address in the Windows DLL, never read.  x64 code reaches
// everything relative to the instruction pointer, so a DLL without the C
// runtime's start-up code (the engine flavour) needs no fixups at all, and
// GNU ld then writes no base relocation table, even when asked to.  An
// image marked DYNAMIC_BASE should carry one that the loader can use when
// it places the image at another base; this pointer to itself gives it
// one.  It is constant: the loader fixes it up while it maps the image.
namespace {
__attribute__((used)) const void *const relocation_anchor = &relocation_anchor;
}  // namespace
