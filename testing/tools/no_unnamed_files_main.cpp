// r42_no_unnamed_files PROGRAM [ARGS...]: runs PROGRAM on a system that makes no unnamed files.
// A seccomp filter, kept across exec, fails every open(2) and openat(2) with O_TMPFILE with
// EOPNOTSUPP, as a file system without unnamed files does; everything else is let through.
// Tests use it to reach the named-file ways of writers that prefer unnamed files. Exits with
// status 125 when the filter cannot be installed, and 127 when PROGRAM cannot be started.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

// The low 32 bits of argument `i` (the flags fit in them), on a little-endian machine.
constexpr unsigned low_word(int i) { return offsetof(seccomp_data, args) + 8 * i; }

// O_TMPFILE's own bit: the flag is that bit together with O_DIRECTORY.
constexpr unsigned kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;

// Fails the system call `nr` when its argument `flags_arg` has O_TMPFILE's own bit.
void refuse_tmpfile(std::vector<sock_filter>& f, int nr, int flags_arg) {
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word(flags_arg)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: r42_no_unnamed_files PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (kArch == 0 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    std::fputs("r42_no_unnamed_files: not made for this machine\n", stderr);
    return 125;
  }
  std::vector<sock_filter> f;
  // A system call of another ABI than the one the filter knows is let through.
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  refuse_tmpfile(f, __NR_openat, 2);
#ifdef __NR_open
  refuse_tmpfile(f, __NR_open, 1);
#endif
  // openat2 keeps its flags in memory a filter cannot read: without it, callers use openat.
#ifdef __NR_openat2
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
#endif
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("r42_no_unnamed_files: seccomp");
    return 125;
  }
  ::execv(argv[1], argv + 1);
  std::perror("r42_no_unnamed_files: exec");
  return 127;
}
