/*
 * Checks how input messages turn into bytes and back. WriteInputMessage emits a type byte and then
 * the payload; CreateInputMessage picks a class from that byte and reads the rest, or asks an
 * installed hook when it has no class. PackHeartbeat and UnpackHeartbeat squeeze a controller
 * state into eleven bytes with some loss. Truncated input, unknown types and failed allocations
 * give null, and a returned message belongs to the caller.
 */
#include "net/lockstep/input_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/input/controller_state.h"
#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"
#include "tests/support/out_of_memory_fixture.h"

namespace {

std::vector<u8> SerializedCommand(InputMessage& command) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EXPECT_TRUE(WriteInputMessage(command, writer));
  return std::vector<u8>(bytes.begin(), bytes.end());
}

InputMessage* ReadCommandBytes(const std::vector<u8>& bytes) {
  MemReader reader(bytes.data(), s32(bytes.size()));
  return CreateInputMessage(reader);
}

ControllerState BlankControllerState() {
  ControllerState state;
  std::memset(&state, 0, sizeof state);
  return state;
}

// The hook is a plain function pointer without a context argument, so it reports through these
// globals. It leaves the stream alone; the payload is read into its object afterwards.
InputMessage* g_hookMade = nullptr;
u8 g_hookType = 0;
InputMessage* MakeHookedCommand(Stream&, u8 type) {
  g_hookType = type;
  g_hookMade = new InputMessage_Surrender;
  return g_hookMade;
}

}  // namespace

// Sticks travel as signed bytes, so -20 is 0xEC. Triggers are divided by 17 into four bits each:
// 254 gives 14 in the low half and 17 gives 1 in the high half, making 0x1E. Other buttons get one
// bit; button 2 sets the 0x01 and button 22 the 0x20.
TEST(InputMessage, HeartbeatPacksSticksTriggersAndButtonBits) {
  ControllerState state = BlankControllerState();
  state.sticks[0][0] = 10;
  state.sticks[0][1] = -20;
  state.sticks[1][0] = 127;
  state.sticks[1][1] = -127;
  state.buttons[10] = 254;
  state.buttons[11] = 17;
  state.buttons[2] = 1;
  state.buttons[22] = 255;
  InputMessage_Heartbeat heartbeat;
  PackHeartbeat(heartbeat.packedState, state);
  EXPECT_EQ(SerializedCommand(heartbeat),
            (std::vector<u8>{0x01, 0x0A, 0xEC, 0x7F, 0x81, 0x1E, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00}));

  ControllerState unpacked = BlankControllerState();
  // Set beforehand to show that a clear bit writes 0 over the old value instead of leaving it.
  unpacked.buttons[23] = 9;
  UnpackHeartbeat(unpacked, heartbeat.packedState);
  EXPECT_EQ(unpacked.sticks[0][1], -20);
  EXPECT_EQ(unpacked.sticks[1][1], -127);
  EXPECT_EQ(unpacked.buttons[10], 238);
  EXPECT_EQ(unpacked.buttons[11], 17);
  EXPECT_EQ(unpacked.buttons[2], 255);
  EXPECT_EQ(unpacked.buttons[22], 255);
  EXPECT_EQ(unpacked.buttons[23], 0);
}

// Buttons 0 to 41 without the two triggers make 40, which exactly fill the 40 bits of payload
// bytes 5 to 9, so no two buttons may share a bit.
TEST(InputMessage, EveryCarriedButtonRoundTripsThroughItsOwnBit) {
  for (u32 button = 0; button < 42; ++button) {
    if (button == 10 || button == 11) continue;
    SCOPED_TRACE(button);
    ControllerState state = BlankControllerState();
    state.buttons[button] = 1;
    u8 payload[InputMessage_Heartbeat::kPayloadSize];
    PackHeartbeat(payload, state);
    u32 bitsSet = 0;
    for (u32 i = 5; i < 10; ++i) bitsSet += __builtin_popcount(payload[i]);
    EXPECT_EQ(bitsSet, 1u);
    ControllerState back = BlankControllerState();
    UnpackHeartbeat(back, payload);
    for (u32 other = 0; other < ControllerState::kButtonCount; ++other)
      EXPECT_EQ(back.buttons[other], other == button ? 255 : 0) << other;
  }
}

// The division by 17 drops the remainder: 254 becomes 14 and returns as 238, 16 becomes 0, and 255
// is 15 × 17 and survives.
TEST(InputMessage, TriggersComeBackAsMultiplesOfSeventeen) {
  const struct {
    u8 value, back;
  } cases[] = {{16, 0}, {17, 17}, {254, 238}, {255, 255}, {0, 0}};
  for (const auto& c : cases) {
    ControllerState state = BlankControllerState();
    state.buttons[10] = c.value;
    state.buttons[11] = c.value;
    u8 payload[InputMessage_Heartbeat::kPayloadSize];
    PackHeartbeat(payload, state);
    ControllerState back = BlankControllerState();
    UnpackHeartbeat(back, payload);
    EXPECT_EQ(back.buttons[10], c.back) << int(c.value);
    EXPECT_EQ(back.buttons[11], c.back) << int(c.value);
  }
}

// Button 42 has no place in the payload, so packing it alone gives eleven zero bytes, and
// unpacking must leave the receiver's 77 untouched.
TEST(InputMessage, UnpackingLeavesButton42AsItWas) {
  ControllerState state = BlankControllerState();
  state.buttons[42] = 255;
  u8 payload[InputMessage_Heartbeat::kPayloadSize];
  PackHeartbeat(payload, state);
  EXPECT_EQ(std::vector<u8>(payload, payload + 11), std::vector<u8>(11, 0));
  ControllerState back = BlankControllerState();
  back.buttons[42] = 77;
  UnpackHeartbeat(back, payload);
  EXPECT_EQ(back.buttons[42], 77);
}

// Type byte 0 is followed by a four-byte little-endian count that includes the terminating null,
// so x has count 2. Empty text is count 0 with no terminator.
TEST(InputMessage, TextCommandsSerialiseAsCountedStrings) {
  InputMessage_DebugCommand empty;
  EXPECT_EQ(SerializedCommand(empty), (std::vector<u8>{0, 0, 0, 0, 0}));
  InputMessage_DebugCommand x;
  x.command.SetText("x");
  EXPECT_EQ(SerializedCommand(x), (std::vector<u8>{0, 2, 0, 0, 0, 'x', 0}));
}

// Comparing serialized bytes instead of fields lets one loop cover these types, whatever members
// they have.
TEST(InputMessage, EveryTypeReadsBackWhatItWrote) {
  InputMessage_Checksum checksum;
  checksum.frame = 90;
  checksum.checksum = 0xDEADBEEF;
  InputMessage_Options options;
  options.options.SetText("fast");
  InputMessage_RemovePlayer remove;
  remove.player = 3;
  remove.frame = -1;
  InputMessage_Surrender surrender;
  surrender.team = 1;
  InputMessage_InputDelay delay;
  delay.change = InputMessage_InputDelay::kOneLess;
  InputMessage_Pause pause;
  InputMessage_Heartbeat heartbeat;
  // The last payload byte holds no stick, trigger or button, yet it has to travel unchanged.
  heartbeat.packedState[10] = 0x5A;
  InputMessage_DebugCommand console;
  console.command.SetText("print(1)");
  InputMessage* commands[] = {&console, &heartbeat, &checksum, &pause, &options, &remove, &surrender, &delay};
  for (InputMessage* command : commands) {
    SCOPED_TRACE(int(command->type));
    const std::vector<u8> bytes = SerializedCommand(*command);
    InputMessage* back = ReadCommandBytes(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, command->type);
    EXPECT_EQ(SerializedCommand(*back), bytes);
    InputMessage* clone = back->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(SerializedCommand(*clone), bytes);
    delete clone;
    delete back;
  }
}

TEST(InputMessage, CloneOfAHeartbeatCopiesAllElevenBytes) {
  InputMessage_Heartbeat heartbeat;
  for (u8 i = 0; i < 11; ++i) heartbeat.packedState[i] = u8(i + 1);
  InputMessage* clone = heartbeat.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->type, kINPUTMSG_Heartbeat);
  EXPECT_EQ(std::memcmp(static_cast<InputMessage_Heartbeat*>(clone)->packedState, heartbeat.packedState, 11), 0);
  delete clone;
}

TEST(InputMessage, CommandsAreSixteenByteAlignedNetworkBlocks) {
  const s32 before = g_memTagStats[kMEMTAG_Network].count.load();
  InputMessage* command = ReadCommandBytes({3});
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(command) % 16, 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Network].count.load(), before + 1);
  delete command;
}

// Each stream ends too soon or names a type without a class; the text with count 5 has a single
// byte behind it. The unknown types give null only while no factory hook is installed.
TEST(InputMessage, StreamsThatYieldNoCommand) {
  const std::vector<std::vector<u8>> streams = {
      {},                        // no type byte: type 8, no hook
      {8},                       // no class
      {255},
      {1, 1, 2, 3},              // heartbeat cut short
      {2, 1, 0, 0, 0},           // checksum without its value
      {0, 5, 0, 0, 0, 'a'},      // text count past the end
      {0, 0xFF, 0xFF, 0xFF, 0xFF},
      {5, 1, 0, 0, 0},           // remove-player without its frame
      {6},                       // surrender without its team
      {7},                       // input delay without its change
  };
  for (const std::vector<u8>& bytes : streams) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(ReadCommandBytes(bytes), nullptr);
  }
}

TEST(InputMessage, TypesWithoutAClassGoToTheInstalledHook) {
  SetInputMessageFactoryHook(&MakeHookedCommand);
  InputMessage* command = ReadCommandBytes({200, 4, 0, 0, 0});
  // Removed before the assertions, so an early exit cannot leave the hook installed for other
  // tests.
  SetInputMessageFactoryHook(nullptr);
  EXPECT_EQ(command, g_hookMade);
  EXPECT_EQ(g_hookType, 200);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(static_cast<InputMessage_Surrender*>(command)->team, 4);
  delete command;
}

using InputMessageMemoryTest = OutOfMemoryFixture;

// The source heartbeat is on the stack, so the injected failure hits the clone's own allocation.
// The handler runs once per failed allocation, hence two calls.
TEST_F(InputMessageMemoryTest, AFailedAllocationYieldsNoCommand) {
  InputMessage_Heartbeat heartbeat;
  MemInjectFailures(0, 1);
  EXPECT_EQ(heartbeat.Clone(), nullptr);
  MemInjectFailures(0, 1);
  EXPECT_EQ(ReadCommandBytes({3}), nullptr);
  EXPECT_EQ(s_handlerCalls.load(), 2);
}
