/*
 * Looks up the host name and the current user's name and copies them into the caller's buffer.
 * Names that do not fit are cut and still count as success; a failed lookup leaves an empty string
 * if there is room.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/machine_identity.h"

namespace plat {

namespace {

bool CopyPosixText(const char* text, char* out, std::size_t capacity) {
  // Must come first: capacity is unsigned, so capacity - 1 would wrap at 0.
  if (capacity == 0) return true;
  const std::size_t length = std::strlen(text);
  // One byte is kept for the terminator: "alice" with capacity 4 becomes "ali".
  const std::size_t n = length < capacity - 1 ? length : capacity - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

class PosixMachineIdentity : public MachineIdentity {
 public:
  bool GetHostName(char* out, std::size_t capacity) override {
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
      if (capacity > 0) out[0] = '\0';
      return false;
    }
    name[sizeof name - 1] = '\0';  // a cut name need not be terminated
    return CopyPosixText(name, out, capacity);
  }

  bool GetUserName(char* out, std::size_t capacity) override {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
      return CopyPosixText(found->pw_name, out, capacity);
    // Reached when the user database has no usable entry for this user id.
    const char* user = std::getenv("USER");
    if (user != nullptr && user[0] != '\0') return CopyPosixText(user, out, capacity);
    if (capacity > 0) out[0] = '\0';
    return false;
  }
};

}  // namespace

MachineIdentity& SystemMachineIdentity() {
  static PosixMachineIdentity identity;
  return identity;
}

}  // namespace plat
