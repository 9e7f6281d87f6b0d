/*
 * Turns network frames into messages and back, and keeps the start-up state and local names of the
 * network layer. A frame is one type byte, one relay byte and the payload. Reading looks the type
 * up in the registry, calls its factory and lets the new message read its own payload, so a type
 * must be registered before its frames arrive. The registry is made at the first registration and
 * destroyed by StopNetworking.
 */
#include "net/messages/net_message.h"

#include <cstring>
#include <new>

#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/stream/byte_stream.h"
#include "platform/machine_identity.h"
#include "platform/unicode.h"

namespace {

using NetMessageRegistry = HashTable<u8, NetMessageFactoryFunction>;

NetMessageRegistry* g_netMessageRegistry = nullptr;

constexpr u32 kHostNameSize = 300;
constexpr u32 kUserNameUnits = 64;

bool g_socketLibraryStarted = false;
bool g_networkingAvailable = false;
char g_localHostName[kHostNameSize] = {};

}  // namespace

void* NetMessage::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }

void NetMessage::operator delete(void* block) noexcept { MemDelete(block); }

void NetMessageFactory::CreateRegistry() {
  if (g_netMessageRegistry != nullptr) return;
  void* block = MemNew(sizeof(NetMessageRegistry), kMEMTAG_TitleMisc);
  if (block == nullptr) return;
  g_netMessageRegistry = new (block) NetMessageRegistry(kMEMTAG_Container);
}

void NetMessageFactory::Register(u8 id, NetMessageFactoryFunction factory) {
  if (g_netMessageRegistry == nullptr) CreateRegistry();
  // Creation can fail for lack of memory; the registration is then dropped without a report, and
  // Find answers null for the type.
  if (g_netMessageRegistry == nullptr) return;
  g_netMessageRegistry->Set(id, factory);
}

NetMessageFactoryFunction NetMessageFactory::Find(u8 id) {
  if (g_netMessageRegistry == nullptr) return nullptr;
  // The table gives a pointer to its stored value; the function pointer is copied out, so the
  // caller holds nothing that points into the table.
  NetMessageFactoryFunction* factory = g_netMessageRegistry->Find(id);
  return factory != nullptr ? *factory : nullptr;
}

void NetMessageFactory::DestroyRegistry() {
  if (g_netMessageRegistry == nullptr) return;
  // The registry was built in place on a MemNew block, so its destructor is called by hand before
  // the block is given back.
  g_netMessageRegistry->~NetMessageRegistry();
  MemDelete(g_netMessageRegistry);
  g_netMessageRegistry = nullptr;
}

u32 NetMessageFactory::Count() { return g_netMessageRegistry != nullptr ? g_netMessageRegistry->Count() : 0; }

NetMessage* ReadNetMessageFrame(const u8* frame, s32 size, NetSession* session, s32 connectionIndex) {
  // Without its relay byte a frame cannot say where it goes.
  if (frame == nullptr || size < 2) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "Network frame of %d bytes dropped: shorter than its header",
               frame == nullptr ? 0 : size);
    return nullptr;
  }
  NetMessageFactoryFunction factory = NetMessageFactory::Find(frame[0]);
  if (factory == nullptr) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "Network frame of type %u dropped: no such message", unsigned(frame[0]));
    return nullptr;
  }
  NetMessage* message = factory();
  if (message == nullptr) return nullptr;
  // The relay index comes from the frame, but the connection and session are known only to the
  // receiver and come from the caller. All three are set before Read runs.
  message->relayIndex = frame[1];
  message->connectionIndex = connectionIndex;
  message->session = session;
  MemReader reader(frame + 2, size - 2);
  message->Read(reader);
  // A payload that ended early (or announced more than the frame holds)
  // is not acted on with made-up fields.
  if (reader.HasError()) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "Network message %u of %d bytes dropped: its payload cannot be read",
               unsigned(frame[0]), size);
    delete message;
    return nullptr;
  }
  return message;
}

// The header goes first, in the order ReadNetMessageFrame expects: type at byte 0, relay index at
// byte 1. False means the writer met an error and `out` may hold an incomplete frame.
bool WriteNetMessageFrame(NetMessage& message, Array<u8>& out) {
  ArrayWriter writer(out);
  u8 header[2] = {message.typeId, message.relayIndex};
  writer.Transfer(header, 2);
  message.Write(writer);
  return !writer.HasError();
}

s32 StartNetworking() {
  // A repeated call returns at once and keeps the host name found the first time.
  if (g_socketLibraryStarted) return 0;
  // The socket library needs no start-up here; it always succeeds.
  g_networkingAvailable = true;
  if (!plat::GetMachineIdentity().GetHostName(g_localHostName, kHostNameSize))
    std::strcpy(g_localHostName, "(error)");
  // Keeps only the part before the first dot: "node7.lan" becomes "node7". The "(error)" text has
  // no dot and stays whole.
  if (char* dot = std::strchr(g_localHostName, '.')) *dot = '\0';
  g_socketLibraryStarted = true;
  return 0;
}

void StopNetworking() {
  if (g_socketLibraryStarted) {
    g_socketLibraryStarted = false;
    g_networkingAvailable = false;
  }
  // Runs even when networking was never started, since registering a message creates the registry
  // on its own. After this, types must be registered again before frames can be read.
  NetMessageFactory::DestroyRegistry();
}

bool IsNetworkingAvailable() { return g_networkingAvailable; }

const char* GetLocalHostName() { return g_localHostName; }

bool GetLocalUserName(WString& out) {
  char name[512];
  if (!plat::GetMachineIdentity().GetUserName(name, sizeof name) || name[0] == '\0') {
    out.SetText(nullptr);
    return false;
  }
  // Cut at a character boundary: a surrogate pair is never split.
  char16_t wide[kUserNameUnits + 1];
  plat::Utf8ToUtf16(name, plat::kNullTerminated, wide, kUserNameUnits + 1);
  out.SetText(wide);
  return true;
}

// One function serves both directions: a 4-byte count, then 4 bytes per value, so {5, 6} takes 12
// bytes and an empty list takes 4. Reading replaces what `values` held.
bool SerializeUIntArray(Stream& stream, Array<u32>& values) {
  if (stream.IsWriting()) {
    u32 count = values.Count();
    if (stream.Transfer(&count, 4) != 4) return false;
    if (count == 0) return true;
    return stream.Transfer(values.Data(), s32(count * 4)) == s32(count * 4);
  }
  values.SetCount(0);
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4) return false;
  const s64 remaining = stream.Remaining();
  // A count larger than the remaining bytes can hold is refused before memory is taken for it:
  // with 8 bytes left, 2 values pass and 3 fail.
  if (remaining >= 0 && u64(count) * 4 > u64(remaining)) {
    stream.SetError();
    return false;
  }
  values.SetCount(count);
  // A count that differs after SetCount means the array could not grow, so nothing is read into
  // it.
  if (values.Count() != count) {
    stream.SetError();
    return false;
  }
  return count == 0 || stream.Transfer(values.Data(), s32(count * 4)) == s32(count * 4);
}
