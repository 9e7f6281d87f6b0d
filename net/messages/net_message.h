// NetMessage: base of every packet that travels between network sessions,
// and NetMessageFactory, the one registry that makes messages by type id.
//
// A message knows its type id, its channel (0 to 3; 3 travels unreliable)
// and whether its sender runs it too, moves its payload through a two-way
// Stream, and acts on arrival in Execute. On the wire one message is a
// frame: the type id byte, the relay byte, then the payload.
//
// Ownership: messages (and the input commands they carry) come from the
// engine allocator under the Network tag, 16-byte aligned; `new` yields
// null when memory runs out (the out-of-memory handler has run) and the
// caller drops the message. Whoever holds a message deletes it.
//
// The registry is created by RegisterNetMessageTypes at start-up (or by the
// first Register) and freed by StopNetworking at shutdown; a later
// registration of an id replaces the earlier one.
//
// Networking start-up: StartNetworking reads the local host name once and
// marks networking available; StopNetworking undoes it and frees the
// registry. GetLocalUserName gives the name the lobby shows for this
// player. Both use the platform's machine identity.
//
// Threads: main thread only.
// Failures: a frame with an unknown id or a failed allocation yields no
// message, without a report; a frame shorter than its two header bytes,
// or whose payload cannot be read in full or breaks a bound of its type,
// yields no message and one warning line on the Net log channel.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class NetSession;
class Stream;
class WString;

class NetMessage {
public:
  explicit NetMessage(u8 typeId, s32 channel, bool runLocally = false)
      : typeId(typeId), channel(channel), runLocally(runLocally ? 1 : 0) {}
  virtual ~NetMessage() = default;
  NetMessage(const NetMessage&) = delete;
  NetMessage& operator=(const NetMessage&) = delete;

  // Acts on a received message. The base does nothing.
  virtual void Execute() {}
  // Writes the payload. The base writes nothing.
  virtual void Write(Stream&) {}
  // Reads the payload. The base reads nothing.
  virtual void Read(Stream&) {}

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  NetSession* session = nullptr;
  s32 senderIndex = -1;
  s32 connectionIndex = -1;
  // 255 (top bit set): for every peer; 0 to 127: the peer a relaying host
  // forwards the message to.
  u8 relayIndex = 255;
  const u8 typeId;
  const s32 channel;
  const u8 runLocally;
};

using NetMessageFactoryFunction = NetMessage* (*)();

// new T, for the registry.
template <class T>
NetMessage* MakeNetMessage() {
  return new T;
}

class NetMessageFactory {
public:
  // An empty registry in the global; on failure the out-of-memory handler
  // runs and the global stays null.
  static void CreateRegistry();
  // Creates the registry when there is none, then stores the pair; an id
  // already present gets the new factory.
  static void Register(u8 id, NetMessageFactoryFunction factory);
  // The factory of `id`, or null.
  static NetMessageFactoryFunction Find(u8 id);
  // Frees the registry; Find then finds nothing.
  static void DestroyRegistry();
  // Registered ids, for tests.
  static u32 Count();
};

// Registers every message type of the game (session, lobby and lockstep
// messages) and the network enums (HostType). Start-up calls it once
// before any message is made.
void RegisterNetMessageTypes();

// Decodes one received frame: the message of the first byte's type with
// the relay byte, `session` and `connectionIndex` set and its payload read.
// Null when the id has no factory, the factory fails, the frame has no
// relay byte or the payload cannot be read in full (all but a failing
// factory are logged).
NetMessage* ReadNetMessageFrame(const u8* frame, s32 size, NetSession* session, s32 connectionIndex);
// Appends the frame of `message` (type id, relay byte, payload) to `out`.
// False when the writer could not grow.
bool WriteNetMessageFrame(NetMessage& message, Array<u8>& out);

// 0 on success (also when already started), -1 on failure. On success the
// host name is read (up to its first '.', "(error)" when the system cannot
// tell it) and networking is available.
s32 StartNetworking();
// Shutdown: stops networking when it was started and frees the registry.
void StopNetworking();
bool IsNetworkingAvailable();
// The host name read by StartNetworking; empty before.
const char* GetLocalHostName();
// The user's name, at most 64 UTF-16 units; false (and `out` empty) when
// the system cannot tell it.
bool GetLocalUserName(WString& out);

// A u32 count followed by that many u32 values. Reading a count larger
// than the stream still holds fails (the error flag is set) without
// allocating it.
bool SerializeUIntArray(Stream& stream, Array<u32>& values);
