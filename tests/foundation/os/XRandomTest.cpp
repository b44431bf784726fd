/*
 * Tests the static calls of XRandom that hand out random bytes and hexadecimal ids, both when the
 * kernel delivers and when it refuses. The refusal is produced by a seccomp filter that makes
 * getrandom fail. Such a filter cannot be taken off a process again, so it is installed only in
 * the child that the death test starts.
 */
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/os/XRandom.h"
#include "foundation/text/XStr.h"

namespace {

TEST(XRandom, HexIdsAre32UpperCaseDigitsAndDiffer) {
  const XStr a = XRandom::HexID128();
  const XStr b = XRandom::HexID128();
  for (const XStr* id : {&a, &b}) {
    // NumChars counts the terminating zero: 32 digits give 33, and an empty text gives 1.
    ASSERT_EQ(id->NumChars, 33);
    for (int i = 0; i < 32; ++i) {
      const wchar_t c = id->p[i];
      EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << i;
    }
  }
  EXPECT_NE(a.Compare(b.p), 0);
}

TEST(XRandom, Read16FillsAllSixteenBytes) {
  // A byte left unwritten would keep its fill value in every draw; over 64 draws a
  // written byte keeps it with probability 2^-512.
  bool seenOther[16] = {};
  for (int draw = 0; draw < 64; ++draw) {
    uint8_t bytes[16];
    std::memset(bytes, 0xA5, sizeof bytes);
    ASSERT_TRUE(XRandom::Read16(bytes));
    for (int i = 0; i < 16; ++i)
      seenOther[i] |= bytes[i] != 0xA5;
  }
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(seenOther[i]) << i;
}

// Makes getrandom fail with ENOSYS in this process, as on a kernel without it.
void DenyGetrandom() {
  // The two numbers ending a BPF_JUMP are the instructions to skip on a match and on a mismatch.
  // Another architecture falls into the first ALLOW, because call numbers are only meaningful per
  // architecture; getrandom falls into the ERRNO return, and other calls skip it.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this comes
  // first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(3);
}

TEST(XRandomDeathTest, AKernelThatGivesNoRandomBytesIsReportedNotAnsweredWithZeros) {
  // errno is copied before HexID128 runs, since that call may change it.
  EXPECT_EXIT(
      {
        DenyGetrandom();
        uint8_t bytes[16];
        const bool read = XRandom::Read16(bytes);
        const int error = errno;
        const XStr id = XRandom::HexID128();
        _exit(!read && error == ENOSYS && id.NumChars == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
