/*
 * Answers host and user name questions from stored strings, and selects between an installed
 * identity and the system's. Both headless getters share one copy helper, so they fail and
 * truncate alike.
 */
#include "platform/machine_identity.h"

#include <cstring>

namespace plat {

namespace {

MachineIdentity* g_installedIdentity = nullptr;

bool CopyIdentityText(const std::string& text, bool fails, char* out, std::size_t capacity) {
  // With no room, not even the terminator is written.
  if (capacity == 0) return !fails;
  if (fails) {
    out[0] = '\0';
    return false;
  }
  // One byte is kept for the terminator: capacity 5 turns "localhost" into "loca".
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return true;
}

}  // namespace

bool HeadlessMachineIdentity::GetHostName(char* out, std::size_t capacity) {
  ++hostQuestions_;
  return CopyIdentityText(hostName_, hostFails_, out, capacity);
}

bool HeadlessMachineIdentity::GetUserName(char* out, std::size_t capacity) {
  return CopyIdentityText(userName_, userFails_, out, capacity);
}

MachineIdentity& GetMachineIdentity() {
  return g_installedIdentity != nullptr ? *g_installedIdentity : SystemMachineIdentity();
}

void SetMachineIdentity(MachineIdentity* identity) { g_installedIdentity = identity; }

}  // namespace plat
