// Runs a command as on a file system that has no unnamed files: every
// open(2) or openat(2) with O_TMPFILE fails with EOPNOTSUPP, as the kernel
// answers there, and everything else runs as usual. A seccomp filter does
// it, so that it holds for whatever the command runs, whatever the order of
// its calls, and leaves strace's own fault injection free for the others.
//
// Usage: without_unnamed_files PROGRAM [ARGUMENT...]
// Exit status 77 when the filter cannot be set here.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArchitecture = 0;  // not known here: no filter
#endif
constexpr int kCannot = 77;

// O_TMPFILE includes O_DIRECTORY; its own bit is what tells it.
constexpr unsigned kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;

constexpr unsigned kNumberOffset = offsetof(seccomp_data, nr);  // which system call
constexpr unsigned kArchitectureOffset = offsetof(seccomp_data, arch);
// The low 32 bits of an argument (flags are an int).
constexpr unsigned argumentOffset(unsigned n) { return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * n); }

sock_filter statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter jump(unsigned short code, unsigned k, unsigned char ifTrue, unsigned char ifFalse) {
  return BPF_JUMP(code, k, ifTrue, ifFalse);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: without_unnamed_files PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  sock_filter program[] = {
      statement(BPF_LD | BPF_W | BPF_ABS, kArchitectureOffset),
      jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset),
#ifdef __NR_open
      jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 4, 0),
#else
      jump(BPF_JMP | BPF_JEQ | BPF_K, ~0u, 4, 0),  // keeps the jumps' distances
#endif
      jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // openat: the flags are the third argument.
      statement(BPF_LD | BPF_W | BPF_ABS, argumentOffset(2)),
      jump(BPF_JMP | BPF_JA, 1, 0, 0),
      // open: the second.
      statement(BPF_LD | BPF_W | BPF_ABS, argumentOffset(1)),
      jump(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (kArchitecture == 0) {
    std::fputs("without_unnamed_files: no filter for this architecture\n", stderr);
    return kCannot;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) < 0) {
    std::perror("without_unnamed_files: seccomp");
    return kCannot;
  }
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
