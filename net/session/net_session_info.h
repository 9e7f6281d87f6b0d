// NetSessionInfo: the description of one network session: its host type,
// the host's name, its size, how peers may join, its attributes and its
// 64-bit id. The session manager fills one to host; a migrating host sends
// its copy to every peer inside NetMsgMigrateHost.
//
// Wire form (little-endian), in order: u32 hostType; name as a wide string
// (u32 length in UTF-16 units counting the terminator, 0 when empty, then
// 2 bytes a unit); u32 maxPlayers, teamCount, setupValue, reserved; u64
// reserved; byte platform-session flag (always written 0); byte address
// flag (content never sent; a reader that sees it set makes an empty
// record); u64 sessionId; the attributes; u32 localPlayers; u32 joinType.
//
// Reading replaces every field. No platform session object can be made on
// this platform, so a description whose platform-session flag is set
// cannot be read to its end: it is refused (false, stream marked failed)
// rather than read on from the wrong place.
//
// Ownership: the description owns its address record and attributes (the
// attributes always exist). Copies are deep, the address record's content
// included; a description read from the wire gets a fresh empty record.
// Allocated under Title Misc.
// Threads: main thread only. Failures: Read returns false and the
// description holds whatever was read so far; callers discard it.
#pragma once

#include <cstddef>

#include "core/text/string.h"
#include "core/types.h"

class NetPlatformSession;
class NetSessionAttributes;
class Stream;
struct NetAddress;

class NetSessionInfo {
public:
  NetSessionInfo();
  NetSessionInfo(const NetSessionInfo& other);
  NetSessionInfo& operator=(const NetSessionInfo& other);
  virtual ~NetSessionInfo();

  // Draws a fresh id: a Mersenne Twister set to its default start value,
  // then started again from the low 32 bits of the cycle counter; the
  // first draw is the high half, the second the low half.
  void GenerateSessionId();
  // The id GenerateSessionId draws when the counter's low half is `seed`.
  static u64 SessionIdFromSeed(u32 seed);

  // Gives the description an empty address record when it has none.
  void CreateAddress();
  void DeleteAddress();

  bool Write(Stream& stream);
  bool Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  s32 hostType = 0;
  WString name;
  u32 maxPlayers = 0;
  u32 teamCount = 0;
  u32 setupValue = 0;
  // Players the creator brings: 1, or for a party match the transport's
  // player count.
  s32 localPlayers = 0;
  u32 joinType = 3;
  u32 reserved = 0;
  u64 reserved64 = 0;
  // Never made on this platform; always null.
  NetPlatformSession* platformSession = nullptr;
  NetAddress* address = nullptr;
  NetSessionAttributes* attributes = nullptr;
  u64 sessionId = 0;

private:
  void CopyFrom(const NetSessionInfo& other);
};
