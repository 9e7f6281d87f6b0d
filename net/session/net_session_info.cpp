/*
 * Copies, identifies and serializes the description of a session. Write and Read must handle the
 * fields in the same order and widths, since nothing on the wire names them. The address record
 * crosses only as a flag, while an in-memory copy carries its content. Both construction and
 * assignment go through CopyFrom, which reuses the records the target already has and leaves each
 * description with its own, because the destructor deletes them.
 */
#include "net/session/net_session_info.h"

#include "core/memory/memory.h"
#include "core/random/random.h"
#include "net/session/net_address.h"
#include "net/session/net_session_attributes.h"
#include "object/stream/byte_stream.h"
#include "platform/clock.h"

NetSessionInfo::NetSessionInfo() : attributes(new NetSessionAttributes) {}

NetSessionInfo::NetSessionInfo(const NetSessionInfo& other) : attributes(new NetSessionAttributes) {
  CopyFrom(other);
}

NetSessionInfo& NetSessionInfo::operator=(const NetSessionInfo& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

NetSessionInfo::~NetSessionInfo() {
  DeleteAddress();
  delete attributes;
}

void NetSessionInfo::CopyFrom(const NetSessionInfo& other) {
  hostType = other.hostType;
  name = other.name;
  maxPlayers = other.maxPlayers;
  teamCount = other.teamCount;
  setupValue = other.setupValue;
  localPlayers = other.localPlayers;
  joinType = other.joinType;
  reserved = other.reserved;
  reserved64 = other.reserved64;
  platformSession = nullptr;
  // The record's content stays in memory (a joiner's copy still says
  // where the host is); only the wire form leaves it out.
  if (other.address != nullptr) {
    CreateAddress();
    // The content is copied, not the pointer; two descriptions sharing a record would both delete
    // it.
    if (address != nullptr && address != other.address) *address = *other.address;
  } else {
    DeleteAddress();
  }
  // Allocation can give null, so a description left without attributes gets another try here.
  if (attributes == nullptr) attributes = new NetSessionAttributes;
  if (attributes != nullptr) {
    if (other.attributes != nullptr)
      *attributes = *other.attributes;
    else
      attributes->Clear();
  }
  sessionId = other.sessionId;
}

void NetSessionInfo::GenerateSessionId() { sessionId = SessionIdFromSeed(u32(plat::ReadTimeStampCounter())); }

u64 NetSessionInfo::SessionIdFromSeed(u32 seed) {
  Random twister;
  twister.InitDefault();
  twister.Init(seed);
  const u64 high = twister.Next();
  const u64 low = twister.Next();
  // The halves are 64-bit before the shift, so the first draw is not lost: draws 1 and 2 give
  // 0x0000000100000002.
  return (high << 32) | low;
}

void NetSessionInfo::CreateAddress() {
  // An existing record is kept with its content, so calling this twice neither leaks nor resets
  // it.
  if (address != nullptr) return;
  address = new NetAddress;
}

void NetSessionInfo::DeleteAddress() {
  delete address;
  address = nullptr;
}

bool NetSessionInfo::Write(Stream& stream) {
  stream.Transfer(&hostType, 4);
  stream.SerializeWideString(name);
  stream.Transfer(&maxPlayers, 4);
  stream.Transfer(&teamCount, 4);
  stream.Transfer(&setupValue, 4);
  stream.Transfer(&reserved, 4);
  stream.Transfer(&reserved64, 8);
  // Nothing here can make or write a platform session.
  u8 flag = 0;
  stream.Transfer(&flag, 1);
  flag = address != nullptr ? 1 : 0;
  stream.Transfer(&flag, 1);
  stream.Transfer(&sessionId, 8);
  if (attributes != nullptr) {
    attributes->Write(stream);
  } else {
    // Two zero counts are what an empty attribute set writes, so a reader finds the next fields in
    // the right place.
    u32 none = 0;
    stream.Transfer(&none, 4);
    stream.Transfer(&none, 4);
  }
  stream.Transfer(&localPlayers, 4);
  stream.Transfer(&joinType, 4);
  return !stream.HasError();
}

bool NetSessionInfo::Read(Stream& stream) {
  if (stream.Transfer(&hostType, 4) != 4) return false;
  if (!stream.SerializeWideString(name)) {
    stream.SetError();
    return false;
  }
  stream.Transfer(&maxPlayers, 4);
  stream.Transfer(&teamCount, 4);
  stream.Transfer(&setupValue, 4);
  stream.Transfer(&reserved, 4);
  stream.Transfer(&reserved64, 8);
  u8 flag = 0;
  // Each flag is checked as it is read because its value decides what happens next; the plain
  // numbers before it wait for a later error check.
  if (stream.Transfer(&flag, 1) != 1) return false;
  if (flag != 0) {
    // Its bytes follow, in a form only a platform session could read.
    stream.SetError();
    return false;
  }
  if (stream.Transfer(&flag, 1) != 1) return false;
  if (flag != 0)
    CreateAddress();
  else
    DeleteAddress();
  stream.Transfer(&sessionId, 8);
  // Catches a failure in the transfers above before the attributes are allocated or read.
  if (stream.HasError()) return false;
  if (attributes == nullptr) attributes = new NetSessionAttributes;
  if (attributes == nullptr) {
    stream.SetError();
    return false;
  }
  // Attributes have no length of their own on the wire, so after a failed read the position of the
  // last two fields is unknown.
  if (!attributes->Read(stream)) return false;
  stream.Transfer(&localPlayers, 4);
  stream.Transfer(&joinType, 4);
  return !stream.HasError();
}

void* NetSessionInfo::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void NetSessionInfo::operator delete(void* block) noexcept { MemDelete(block); }
