#pragma once
// Lock annotations. Under clang they let -Wthread-safety check that guarded state is only touched
// with its mutex held; under g++ they expand to nothing and still document the rule.

#if defined(__clang__)
#define ZE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZE_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) ZE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
