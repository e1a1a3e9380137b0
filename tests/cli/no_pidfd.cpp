// Runs a program where the kernel refuses pidfd_open, as an older kernel or
// a strict sandbox does:
//   no_pidfd PROGRAM [ARGS...]
// A seccomp filter makes the call fail with ENOSYS in this process and in
// everything it starts; the filter is checked before the program runs.

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define WL_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define WL_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "name this processor's audit architecture"
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: no_pidfd PROGRAM [ARGS...]\n");
    return 2;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, WL_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fprintf(stderr, "no_pidfd: cannot install the filter: %s\n", strerror(errno));
    return 125;
  }
  if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) {
    fprintf(stderr, "no_pidfd: pidfd_open still works\n");
    return 125;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "no_pidfd: %s: %s\n", argv[1], strerror(errno));
  return 127;
}
