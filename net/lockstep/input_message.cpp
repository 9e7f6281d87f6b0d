/*
 * Turns input commands into bytes and back, and squeezes a controller state into a heartbeat's
 * payload. Reading starts in CreateInputMessage, which takes a type byte, makes an object of the
 * matching class and lets its Serialize pull in the fields; WriteInputMessage sends the type byte
 * and runs the same Serialize the other way. Because one Serialize serves both directions, the
 * order of its transfers is the byte layout. PackHeartbeat and UnpackHeartbeat share one button
 * table, so their bit positions agree.
 */
#include "net/lockstep/input_message.h"

#include "app/input/controller_state.h"
#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"

namespace {

InputMessageFactoryHook g_inputMessageFactoryHook = nullptr;

// Buttons 0 to 41 by payload byte 5 to 9, bit 0 first.
constexpr u8 kHeartbeatButtonBits[5][8] = {
    {2, 3, 4, 5, 6, 7, 8, 9},
    {0, 1, 12, 13, 14, 15, 16, 17},
    {18, 19, 20, 21, 23, 22, 24, 25},
    {26, 27, 28, 29, 30, 31, 32, 33},
    {34, 35, 36, 37, 38, 39, 40, 41},
};
// The button bytes come after four stick bytes and the shared trigger byte.
constexpr u32 kFirstButtonByte = 5;
// Maps 0..255 onto 0..15, which fits 4 bits, and full pressure survives the round trip: 255 / 17
// is 15, and 15 * 17 is 255.
constexpr u32 kTriggerDivisor = 17;
// Buttons 10 and 11 are absent from the bit table because their pressure travels in payload byte 4
// instead.
constexpr u32 kLeftTrigger = 10;
constexpr u32 kRightTrigger = 11;

// The base's copy constructor is protected, so a copy has to be made as the concrete class; each
// Clone gets that by passing its own *this.
template <class T>
InputMessage* CloneInputMessage(const T& command) {
  return new T(command);
}

// A text that ends early marks the stream failed: the command is dropped.
void TransferInputText(Stream& stream, String& text) {
  if (!stream.SerializeString(text)) stream.SetError();
}

template <class T>
void TransferInputValue(Stream& stream, T& value) {
  // The field's declared type sets how many bytes travel, so changing the type of a field changes
  // the format.
  stream.Transfer(&value, sizeof value);
}

InputMessage* NewInputMessage(u8 type) {
  switch (type) {
    case kINPUTMSG_DebugCommand: return new InputMessage_DebugCommand;
    case kINPUTMSG_Heartbeat: return new InputMessage_Heartbeat;
    case kINPUTMSG_Checksum: return new InputMessage_Checksum;
    case kINPUTMSG_Pause: return new InputMessage_Pause;
    case kINPUTMSG_Options: return new InputMessage_Options;
    case kINPUTMSG_RemovePlayer: return new InputMessage_RemovePlayer;
    case kINPUTMSG_Surrender: return new InputMessage_Surrender;
    case kINPUTMSG_InputDelay: return new InputMessage_InputDelay;
    default: return nullptr;
  }
}

}  // namespace

void* InputMessage::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }

void InputMessage::operator delete(void* block) noexcept { MemDelete(block); }

InputMessage* InputMessage_DebugCommand::Clone() const { return CloneInputMessage(*this); }
void InputMessage_DebugCommand::Serialize(Stream& stream) { TransferInputText(stream, command); }

InputMessage* InputMessage_Heartbeat::Clone() const { return CloneInputMessage(*this); }
void InputMessage_Heartbeat::Serialize(Stream& stream) { stream.Transfer(packedState, kPayloadSize); }

InputMessage* InputMessage_Checksum::Clone() const { return CloneInputMessage(*this); }
void InputMessage_Checksum::Serialize(Stream& stream) {
  TransferInputValue(stream, frame);
  TransferInputValue(stream, checksum);
}

InputMessage* InputMessage_Pause::Clone() const { return CloneInputMessage(*this); }

InputMessage* InputMessage_Options::Clone() const { return CloneInputMessage(*this); }
void InputMessage_Options::Serialize(Stream& stream) { TransferInputText(stream, options); }

InputMessage* InputMessage_RemovePlayer::Clone() const { return CloneInputMessage(*this); }
void InputMessage_RemovePlayer::Serialize(Stream& stream) {
  TransferInputValue(stream, player);
  TransferInputValue(stream, frame);
}

InputMessage* InputMessage_Surrender::Clone() const { return CloneInputMessage(*this); }
void InputMessage_Surrender::Serialize(Stream& stream) { TransferInputValue(stream, team); }

InputMessage* InputMessage_InputDelay::Clone() const { return CloneInputMessage(*this); }
void InputMessage_InputDelay::Serialize(Stream& stream) { TransferInputValue(stream, change); }

void SetInputMessageFactoryHook(InputMessageFactoryHook hook) { g_inputMessageFactoryHook = hook; }

InputMessage* CreateInputMessage(Stream& stream) {
  // Starts at a value without a class, so that a transfer that moves nothing is not taken for type
  // 0, a debug command.
  u8 type = kINPUTMSG_TypeCount;
  stream.Transfer(&type, 1);
  InputMessage* command = nullptr;
  if (type < kINPUTMSG_TypeCount)
    command = NewInputMessage(type);
  else if (g_inputMessageFactoryHook != nullptr)
    command = g_inputMessageFactoryHook(stream, type);
  if (command == nullptr) return nullptr;
  command->Serialize(stream);
  // A command cut short is dropped rather than run with default fields that
  // the issuer never chose.
  if (stream.HasError()) {
    delete command;
    return nullptr;
  }
  return command;
}

bool WriteInputMessage(InputMessage& command, Stream& stream) {
  u8 type = command.type;
  stream.Transfer(&type, 1);
  command.Serialize(stream);
  return !stream.HasError();
}

void PackHeartbeat(u8 payload[InputMessage_Heartbeat::kPayloadSize], const ControllerState& state) {
  payload[0] = static_cast<u8>(state.sticks[0][0]);
  payload[1] = static_cast<u8>(state.sticks[0][1]);
  payload[2] = static_cast<u8>(state.sticks[1][0]);
  payload[3] = static_cast<u8>(state.sticks[1][1]);
  // Right trigger in the high half, left in the low. Right 255 and left 100 give 15 * 16 + 5 =
  // 245; unpacking yields 255 and 5 * 17 = 85, so the remainder below a multiple of 17 is lost.
  payload[4] = static_cast<u8>((state.buttons[kRightTrigger] / kTriggerDivisor) * 16 +
                               state.buttons[kLeftTrigger] / kTriggerDivisor);
  for (u32 byte = 0; byte < 5; ++byte) {
    u8 bits = 0;
    // Any non-zero button value sets its bit. Button 23 sits in table row 2 at bit 4, so on its
    // own it makes payload[7] equal 16.
    for (u32 bit = 0; bit < 8; ++bit)
      if (state.buttons[kHeartbeatButtonBits[byte][bit]] != 0) bits |= static_cast<u8>(1u << bit);
    payload[kFirstButtonByte + byte] = bits;
  }
  // The payload may be a reused heartbeat's, so the spare byte is written too; otherwise old
  // contents would travel with it.
  payload[10] = 0;
}

void UnpackHeartbeat(ControllerState& state, const u8 payload[InputMessage_Heartbeat::kPayloadSize]) {
  state.sticks[0][0] = static_cast<s8>(payload[0]);
  state.sticks[0][1] = static_cast<s8>(payload[1]);
  state.sticks[1][0] = static_cast<s8>(payload[2]);
  state.sticks[1][1] = static_cast<s8>(payload[3]);
  state.buttons[kLeftTrigger] = static_cast<u8>((payload[4] & 15) * kTriggerDivisor);
  state.buttons[kRightTrigger] = static_cast<u8>((payload[4] >> 4) * kTriggerDivisor);
  for (u32 byte = 0; byte < 5; ++byte)
    for (u32 bit = 0; bit < 8; ++bit)
      state.buttons[kHeartbeatButtonBits[byte][bit]] = (payload[kFirstButtonByte + byte] >> bit) & 1 ? 255 : 0;
}
