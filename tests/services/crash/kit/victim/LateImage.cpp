// A library the kit victim opens with dlopen long after the crash kit started, and crashes in.
// Built optimised without frame pointers, so only its own unwind tables lead back to its caller.

namespace {

__attribute__((noinline)) void crashInTheLateLibrary()
{
    asm volatile("" ::: "memory");
    __builtin_trap();
}

} // namespace

extern "C" __attribute__((noinline, visibility("default"))) void mdy_late_image_crash()
{
    crashInTheLateLibrary();
    asm volatile("" ::: "memory");
}
