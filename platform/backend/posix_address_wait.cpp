// Sleeping on a word through the kernel's futex: the word's address is the
// key, and a private futex never leaves the process.
#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

void WaitOnAddress(const void* word, std::uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void WakeByAddress(const void* word, int count) {
  if (count <= 0) return;
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace plat
