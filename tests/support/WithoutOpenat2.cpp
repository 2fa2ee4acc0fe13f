// ze-test-without-openat2 PROGRAM [ARGUMENT...]: runs PROGRAM as on a kernel without openat2 (one
// older than 5.6, or one whose sandbox refuses the call): openat2 fails with ENOSYS in PROGRAM and in
// every process it starts, so what walks beneath a folder in one call takes its other way, a step
// at a time. A seccomp filter does it; the program runs as built, nothing of it changed for the test.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#define ZE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ZE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "ze-test-without-openat2: the architecture's audit number is not known here"
#endif

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ze-test-without-openat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    sock_filter filter[] = {
        // A call of another architecture's numbering is let through: its numbers mean other calls.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ZE_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without new privileges a process may filter its own calls without CAP_SYS_ADMIN.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "ze-test-without-openat2: the filter cannot be set: %s\n", std::strerror(errno));
        return 126;
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "ze-test-without-openat2: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
