// InputMessage: one lockstep input command, a player's per-tick heartbeat
// or a command issued between two heartbeats, and the heartbeat's packing
// of a controller state.
//
// Commands always travel serialised: the type byte, then the payload as
// Serialize moves it through a two-way Stream (integers little-endian,
// texts as a counted string). CreateInputMessage reads one back.
//
// Ownership: commands come from the engine allocator under the Network
// tag, 16-byte aligned; `new` and Clone yield null when memory runs out
// (the out-of-memory handler has run). Whoever holds a command deletes it.
// Threads: main thread only.
// Failures: CreateInputMessage yields null for a type without a class, a
// failed allocation or a payload that ends early.
#pragma once

#include <cstddef>

#include "core/text/string.h"
#include "core/types.h"

class Stream;
struct ControllerState;

enum InputMessageType : u8 {
  kINPUTMSG_DebugCommand = 0,
  kINPUTMSG_Heartbeat = 1,
  kINPUTMSG_Checksum = 2,
  kINPUTMSG_Pause = 3,
  kINPUTMSG_Options = 4,
  kINPUTMSG_RemovePlayer = 5,
  kINPUTMSG_Surrender = 6,
  kINPUTMSG_InputDelay = 7,
  // The first type without a class of its own.
  kINPUTMSG_TypeCount = 8,
};

class InputMessage {
public:
  explicit InputMessage(u8 type) : type(type) {}
  virtual ~InputMessage() = default;

  // A new command of the same class, type and payload; null when memory
  // runs out.
  virtual InputMessage* Clone() const = 0;
  // Moves the payload: writes into a writer, reads from a reader.
  virtual void Serialize(Stream& stream) = 0;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u8 type;

protected:
  InputMessage(const InputMessage&) = default;
  InputMessage& operator=(const InputMessage&) = default;
};

// Runs `command` as a developer console line for the issuing player.
class InputMessage_DebugCommand : public InputMessage {
public:
  InputMessage_DebugCommand() : InputMessage(kINPUTMSG_DebugCommand) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  String command;
};

// One player's controller for one tick.
class InputMessage_Heartbeat : public InputMessage {
public:
  enum { kPayloadSize = 11 };
  InputMessage_Heartbeat() : InputMessage(kINPUTMSG_Heartbeat) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  u8 packedState[kPayloadSize] = {};
};

// The issuer's simulation checksum at world tick `frame`.
class InputMessage_Checksum : public InputMessage {
public:
  InputMessage_Checksum() : InputMessage(kINPUTMSG_Checksum) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  u32 frame = 0;
  u32 checksum = 0;
};

// Toggles the issuer's pause when it enters the input buffer.
class InputMessage_Pause : public InputMessage {
public:
  InputMessage_Pause() : InputMessage(kINPUTMSG_Pause) {}
  InputMessage* Clone() const override;
  void Serialize(Stream&) override {}
};

class InputMessage_Options : public InputMessage {
public:
  InputMessage_Options() : InputMessage(kINPUTMSG_Options) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  String options;
};

// Removes player slot `player` after row number `frame`.
class InputMessage_RemovePlayer : public InputMessage {
public:
  InputMessage_RemovePlayer() : InputMessage(kINPUTMSG_RemovePlayer) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  s32 player = 0;
  s32 frame = 0;
};

// Team `team` + 1 surrenders.
class InputMessage_Surrender : public InputMessage {
public:
  InputMessage_Surrender() : InputMessage(kINPUTMSG_Surrender) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  s32 team = 0;
};

class InputMessage_InputDelay : public InputMessage {
public:
  enum : u8 { kOneMore = 1, kOneLess = 2 };
  InputMessage_InputDelay() : InputMessage(kINPUTMSG_InputDelay) {}
  InputMessage* Clone() const override;
  void Serialize(Stream& stream) override;
  u8 change = 0;
};

// Consulted by CreateInputMessage for types 8 to 255; reads the payload
// itself or leaves it to Serialize. None is installed by the game.
using InputMessageFactoryHook = InputMessage* (*)(Stream& stream, u8 type);
void SetInputMessageFactoryHook(InputMessageFactoryHook hook);

// Reads one serialised command. Null for a stream with no byte left, a
// type without a class, a failed allocation or a cut-short payload.
InputMessage* CreateInputMessage(Stream& stream);
// Writes the serialised form (type byte, then payload); false when the
// stream could not take it all.
bool WriteInputMessage(InputMessage& command, Stream& stream);

// The heartbeat's 11 bytes from a controller state: the four stick bytes,
// both triggers in 4 bits each (value / 17), buttons 0 to 41 as bits (22
// and 23 in each other's place), and a zero byte. Button 42 is not carried.
void PackHeartbeat(u8 payload[InputMessage_Heartbeat::kPayloadSize], const ControllerState& state);
// The reverse: sticks, triggers as multiples of 17, carried buttons as 255
// or 0. Button 42 and the pad values are left as they were.
void UnpackHeartbeat(ControllerState& state, const u8 payload[InputMessage_Heartbeat::kPayloadSize]);
