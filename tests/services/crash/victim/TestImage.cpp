// A small shared library for the crash tests: the victim calls through it (a call through the
// procedure linkage table and back), and the image-list tests load and unload it.

extern "C" __attribute__((noinline, visibility("default"))) int mdy_test_image_call(int (*callback)(int), int value)
{
    // The addition after the call keeps it from becoming a tail call: this frame stays on the stack.
    const int result = callback(value + 1);
    asm volatile("" ::: "memory");
    return result + 1;
}
