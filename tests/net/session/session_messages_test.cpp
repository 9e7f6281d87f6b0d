/*
 * Pins the byte layout of session messages by comparing the frames they write with frames
 * assembled by hand, and by decoding those frames again. A frame is a type byte, a relay index
 * byte and then the payload, with integers low byte first and arrays as a 4-byte count followed by
 * their elements. The message types are registered before each test and the registry is destroyed
 * after it, so no test relies on another's registration. Malformed frames must decode to null and
 * log exactly one line.
 */
#include "net/session/session_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "net/session/host_type.h"
#include "net/session/net_session_attributes.h"
#include "object/stream/byte_stream.h"
#include "tests/support/log_capture.h"

namespace {

class SessionMessagesTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }
};

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. After a failed write
// the test goes on with whatever bytes reached the frame.
std::vector<u8> SessionFrameOf(NetMessage& message) {
  Array<u8> frame;
  EXPECT_TRUE(WriteNetMessageFrame(message, frame));
  return std::vector<u8>(frame.begin(), frame.end());
}

// The caller owns the decoded message, and a refused frame comes back as null. An empty vector
// passes length 0 and possibly a null data pointer.
std::unique_ptr<NetMessage> DecodeSessionFrame(const std::vector<u8>& frame) {
  return std::unique_ptr<NetMessage>(ReadNetMessageFrame(frame.data(), s32(frame.size()), nullptr, 2));
}

// Builds expected bytes independently of the message writer, so a change in the writer's byte
// order shows up as a mismatch. U32(500) appends F4 01 00 00. Each call returns the builder itself
// for chaining, and a row's trailing .bytes copies the vector out before the temporary builder
// dies.
struct SessionFrameBuilder {
  std::vector<u8> bytes;
  SessionFrameBuilder& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  SessionFrameBuilder& U32(u32 v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
  SessionFrameBuilder& U64(u64 v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
};

struct SessionWireCase {
  const char* name;
  // Returns a newly allocated message on each call; the caller must take ownership.
  std::function<NetMessage*()> make;
  std::vector<u8> frame;
};

std::vector<SessionWireCase> SessionWireCases() {
  using B = SessionFrameBuilder;
  return {
      {"party id request", [] { return new NetMsgPartyIDRequest; }, B().U8(1).U8(255).bytes},
      {"party id response",
       [] {
         auto* m = new NetMsgPartyIDResponse;
         m->partyId = 0x0102030405060708ull;
         m->preferredSlot = 3;
         return m;
       },
       B().U8(2).U8(255).U64(0x0102030405060708ull).U32(3).bytes},
      {"welcome",
       [] {
         // The slot list sits between the host slot and the player count, so the expected payload
         // reads 2, 0, then count 2 with slots 0 and 1, then 2 and 500.
         auto* m = new NetMsgWelcome;
         m->assignedSlot = 2;
         m->hostSlot = 0;
         m->occupiedSlots.PushBack(0);
         m->occupiedSlots.PushBack(1);
         m->playerCount = 2;
         m->latencyLimit = 500;
         return m;
       },
       B().U8(3).U8(255).U32(2).U32(0).U32(2).U32(0).U32(1).U32(2).U32(500).bytes},
      {"peer info",
       [] {
         auto* m = new NetMsgPeerInfo;
         m->slot = 5;
         return m;
       },
       B().U8(4).U8(255).U32(5).bytes},
      {"relay request",
       [] {
         auto* m = new NetMsgRelayRequest;
         m->slot = 6;
         return m;
       },
       B().U8(5).U8(255).U32(6).bytes},
      {"relay",
       [] {
         auto* m = new NetMsgRelay;
         m->slotA = 1;
         m->slotB = 4;
         return m;
       },
       B().U8(6).U8(255).U32(1).U32(4).bytes},
      {"remove relayed player",
       [] {
         // The flag takes a single byte where the slot and reason take four each, giving a 9-byte
         // payload.
         auto* m = new NetMsgRemoveRelayedPlayer;
         m->slot = 3;
         m->reason = 22;
         m->locallyInitiated = 1;
         return m;
       },
       B().U8(7).U8(255).U32(3).U32(22).U8(1).bytes},
      {"introduction",
       [] {
         // The relay index travels in the second header byte, not in the payload. This row expects
         // 2 there, while messages that leave it unset write 255.
         auto* m = new NetMsgIntroduction;
         m->slot = 7;
         m->relayIndex = 2;
         return m;
       },
       B().U8(8).U8(2).U32(7).bytes},
      {"register", [] { return new NetMsgRegister; }, B().U8(9).U8(255).bytes},
      {"police report",
       [] {
         // Floats are compared by bit pattern: 0.5 is 0x3F000000 and 2.25 is 0x40100000. Each of
         // the five arrays carries its own count of 1.
         auto* m = new NetMsgPoliceReport;
         m->linkState.PushBack(2);
         m->roundTrip.PushBack(120);
         m->roundTripDeviation.PushBack(9);
         m->packetLoss.PushBack(0.5f);
         m->lossAllowance.PushBack(2.25f);
         return m;
       },
       B().U8(10).U8(255).U32(1).U32(2).U32(1).U32(120).U32(1).U32(9).U32(1).U32(0x3F000000).U32(1).U32(0x40100000)
           .bytes},
      {"arbitration request", [] { return new NetMsgArbitrationRequest; }, B().U8(11).U8(255).U64(0).bytes},
      {"arbitration response",
       [] {
         auto* m = new NetMsgArbitrationResponse;
         m->value = 1;
         return m;
       },
       B().U8(12).U8(255).U8(1).bytes},
      {"join type",
       [] {
         auto* m = new NetMsgJoinType;
         m->joinType = 2;
         return m;
       },
       B().U8(14).U8(255).U32(2).bytes},
      {"voice", [] { return new NetMsgVoice; }, B().U8(15).U8(255).bytes},
  };
}

TEST_F(SessionMessagesTest, EveryMessageWritesItsWireFormAndReadsItBack) {
  for (const SessionWireCase& c : SessionWireCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NetMessage> message(c.make());
    EXPECT_EQ(SessionFrameOf(*message), c.frame);
    std::unique_ptr<NetMessage> decoded = DecodeSessionFrame(c.frame);
    // Must stop the test here, since the next lines dereference the decoded message.
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(typeid(*decoded), typeid(*message));
    // Writing the decoded message again exposes a field that was read wrongly or skipped, without
    // comparing fields one by one.
    EXPECT_EQ(SessionFrameOf(*decoded), c.frame);
  }
}

TEST_F(SessionMessagesTest, FactoryMadeMessagesCarryTheirDefaults) {
  std::unique_ptr<NetMessage> made(NetMessageFactory::Find(NetMsgWelcome::kTypeId)());
  auto* welcome = static_cast<NetMsgWelcome*>(made.get());
  // Slot 0 is a real slot, so an unset slot is marked by the largest u32 instead.
  EXPECT_EQ(welcome->assignedSlot, u32(-1));
  EXPECT_EQ(welcome->hostSlot, u32(-1));
  EXPECT_EQ(welcome->playerCount, 0u);
  EXPECT_EQ(welcome->latencyLimit, 0);
  // With no occupied slots the payload is five 4-byte fields.
  EXPECT_EQ(SessionFrameOf(*welcome).size(), 2u + 20u);

  NetMsgRemoveRelayedPlayer remove;
  EXPECT_EQ(remove.slot, u32(-1));
  EXPECT_EQ(SessionFrameOf(remove).size(), 2u + 9u);
  NetMsgRelay relay;
  EXPECT_EQ(relay.slotA, u32(-1));
  EXPECT_EQ(relay.slotB, u32(-1));
  NetMsgPartyIDResponse response;
  EXPECT_EQ(response.preferredSlot, -1);
  EXPECT_EQ(response.partyId, 0u);
  NetMsgMigrateHost migrate;
  EXPECT_EQ(migrate.info.joinType, 3u);

  NetMsgVoice voice;
  // The channel is set on the object but is not part of the wire form: the frame is just the two
  // header bytes.
  EXPECT_EQ(voice.channel, 3);
  EXPECT_EQ(SessionFrameOf(voice), (std::vector<u8>{0x0F, 0xFF}));
}

TEST_F(SessionMessagesTest, APoliceReportOfNSlotsCarriesFiveArraysOfN) {
  // The frame is 22 bytes for no slots and 42 for one. The table limit itself must still decode;
  // one more is refused in the test of bad frames.
  for (u32 n : {0u, 1u, 8u, kNetPeerTableLimit}) {
    NetMsgPoliceReport report;
    report.linkState.SetCount(n);
    report.roundTrip.SetCount(n);
    report.roundTripDeviation.SetCount(n);
    report.packetLoss.SetCount(n);
    report.lossAllowance.SetCount(n);
    const std::vector<u8> frame = SessionFrameOf(report);
    EXPECT_EQ(frame.size(), 2u + 5u * (4u + 4u * n)) << n;
    EXPECT_NE(DecodeSessionFrame(frame), nullptr) << n;
  }
}

TEST_F(SessionMessagesTest, MigrateHostCarriesAWholeSessionDescription) {
  NetMsgMigrateHost migrate;
  migrate.info.hostType = kHT_LAN;
  migrate.info.name.AppendAscii("Host");
  migrate.info.sessionId = 42;
  migrate.info.attributes->SetInteger(1, 2);
  const std::vector<u8> frame = SessionFrameOf(migrate);
  std::unique_ptr<NetMessage> decoded = DecodeSessionFrame(frame);
  ASSERT_NE(decoded, nullptr);
  auto* copy = static_cast<NetMsgMigrateHost*>(decoded.get());
  EXPECT_EQ(copy->info.hostType, kHT_LAN);
  EXPECT_EQ(copy->info.sessionId, 42u);
  // Comparing whole frames also covers the name and the attributes, which have no checks of their
  // own here.
  EXPECT_EQ(SessionFrameOf(*copy), frame);
}

// Every refused frame leaves exactly one warning, and no message.
TEST_F(SessionMessagesTest, ShortAndOversizedFramesAreDroppedWithOneLogLine) {
  using B = SessionFrameBuilder;
  // The loop's inclusive bound writes as many slots as the count announces, and the trailing
  // fields follow. The frame is therefore complete, leaving the count as the reason to refuse it.
  B welcomeOfSeventeen = B().U8(3).U8(255).U32(0).U32(0).U32(kNetPeerTableLimit + 1);
  for (u32 i = 0; i <= kNetPeerTableLimit; ++i) welcomeOfSeventeen.U32(i);
  welcomeOfSeventeen.U32(1).U32(500);
  B policeOfSeventeen = B().U8(10).U8(255).U32(kNetPeerTableLimit + 1);
  for (u32 i = 0; i <= kNetPeerTableLimit; ++i) policeOfSeventeen.U32(2);
  // Four empty arrays complete the report, so it is not refused for being short.
  for (int k = 0; k < 4; ++k) policeOfSeventeen.U32(0);
  NetMsgMigrateHost migrate;
  std::vector<u8> platformSession = SessionFrameOf(migrate);
  // Changes byte 34 of a default message's frame, counting the two header bytes. The offset is
  // tied to the field layout, so adding or resizing a field ahead of it means updating this sum.
  platformSession[2 + 4 + 4 + 16 + 8] = 1;

  const struct {
    const char* name;
    std::vector<u8> frame;
  } kFrames[] = {
      {"empty", {}},
      {"type byte only", {9}},
      {"welcome cut in its slot list", B().U8(3).U8(255).U32(0).U32(0).U32(2).U32(1).bytes},
      {"welcome with more slots than a peer table", welcomeOfSeventeen.bytes},
      {"welcome with a giant count", B().U8(3).U8(255).U32(0).U32(0).U32(0xFFFFFFFF).bytes},
      {"police array longer than a peer table", policeOfSeventeen.bytes},
      {"police report cut short", B().U8(10).U8(255).U32(1).U32(2).U32(1).bytes},
      {"remove relayed player without its flag", B().U8(7).U8(255).U32(3).U32(22).bytes},
      {"party id response cut short", B().U8(2).U8(255).U32(1).bytes},
      {"migrate host with a platform session", platformSession},
  };
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each frame's log lines are counted separately.
    LogCapture capture;
    EXPECT_EQ(DecodeSessionFrame(c.frame), nullptr);
    EXPECT_EQ(capture.lines.size(), 1u);
  }
  // So are frames of ids that name no message.
  LogCapture capture;
  EXPECT_EQ(DecodeSessionFrame({0, 255}), nullptr);
  EXPECT_EQ(capture.lines.size(), 1u);
}

}  // namespace
