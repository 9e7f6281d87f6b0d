/*
 * Pins the byte layout of the lobby messages. Each message is written to a frame, compared with
 * bytes laid out by hand, read back and written again, so writer and reader are checked against
 * the same layout and not just against each other. Reading depends on the registry of message
 * types, which the fixture fills before each test and destroys after it. The last test runs
 * messages made by the registry with no lobby hooks set.
 */
#include "net/lobby/lobby_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "net/lobby/lobby_hooks.h"
#include "object/stream/byte_stream.h"

namespace {

class LobbyWireTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }
};

struct LobbyWireBytes {
  std::vector<u8> bytes;
  LobbyWireBytes& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  // Low byte first: 0x4100 becomes 00 41 00 00.
  LobbyWireBytes& U32(u32 v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
};

std::vector<u8> LobbyFrameOf(NetMessage& message) {
  Array<u8> frame;
  EXPECT_TRUE(WriteNetMessageFrame(message, frame));
  return std::vector<u8>(frame.begin(), frame.end());
}

}  // namespace

TEST_F(LobbyWireTest, EachMessageFramesItsPayloadInWireOrderAndReadsItBack) {
  NetMsgPlayerInfo info;
  info.name.AppendAscii("A");
  info.playerFlags = 2;
  info.options = String("o");
  info.playerData.PushBack(7);
  info.ids.PushBack(9);
  Array<u8> team;
  team.PushBack(1);
  NetMsgTeamSettings settings(team, 1);

  struct Case {
    NetMessage* message;
    std::vector<u8> frame;
  };
  NetMsgSetMap map(5, 1);
  NetMsgSetMission mission(6);
  NetMsgSetSlot slot(2, 5);
  NetMsgAIDifficulty difficulty(3);
  NetMsgRequestTeam request(1, 0);
  NetMsgAssignTeam assign(1, 1);
  NetMsgSwapTeams swap(0, 1, 2, 3);
  NetMsgSetMute mute(1, 1);
  NetMsgFindSessions find(4);
  NetMsgStopFind stop;
  // The two 32-bit halves differ so that their order shows: the low half, 1, goes out before the
  // high half, 2.
  NetMsgNewSession newSession(0x0000000200000001ull);
  NetMsgMatchExpired expired;
  NetMsgJoinFailed failed(0x0000000400000003ull);
  NetMsgExitMatch exitMatch;
  NetMsgReady ready(1);
  NetMsgPreLaunch preLaunch(0x4100);
  NetMsgLaunch launch(2, 0x100);
  NetMsgWisp wisp(-1);
  // Each frame starts with the type id and, for these messages, 255; the payload follows. String
  // lengths count the terminator: the name "A" is sent as 2 and two 16-bit units, the options "o"
  // as 2 and two single bytes.
  const Case cases[] = {
      {&map, LobbyWireBytes().U8(17).U8(255).U32(5).U8(1).bytes},
      {&mission, LobbyWireBytes().U8(18).U8(255).U32(6).bytes},
      {&info, LobbyWireBytes()
                  .U8(19).U8(255)
                  .U32(2).U8('A').U8(0).U8(0).U8(0)
                  .U32(2)
                  .U32(2).U8('o').U8(0)
                  .U32(1).U8(7)
                  .U32(1).U32(9)
                  .bytes},
      {&settings, LobbyWireBytes().U8(20).U8(255).U32(1).U32(1).U8(1).bytes},
      {&slot, LobbyWireBytes().U8(21).U8(255).U32(2).U32(5).bytes},
      {&difficulty, LobbyWireBytes().U8(22).U8(255).U32(3).bytes},
      {&request, LobbyWireBytes().U8(23).U8(255).U32(1).U32(0).bytes},
      {&assign, LobbyWireBytes().U8(24).U8(255).U32(1).U32(1).bytes},
      {&swap, LobbyWireBytes().U8(25).U8(255).U32(0).U32(1).U32(2).U32(3).bytes},
      {&mute, LobbyWireBytes().U8(26).U8(255).U32(1).U8(1).bytes},
      {&find, LobbyWireBytes().U8(27).U8(255).U32(4).bytes},
      {&stop, LobbyWireBytes().U8(28).U8(255).bytes},
      {&newSession, LobbyWireBytes().U8(29).U8(255).U32(1).U32(2).bytes},
      {&expired, LobbyWireBytes().U8(30).U8(255).bytes},
      {&failed, LobbyWireBytes().U8(31).U8(255).U32(3).U32(4).bytes},
      {&exitMatch, LobbyWireBytes().U8(32).U8(255).bytes},
      {&ready, LobbyWireBytes().U8(34).U8(255).U8(1).bytes},
      {&preLaunch, LobbyWireBytes().U8(35).U8(255).U32(0x4100).bytes},
      {&launch, LobbyWireBytes().U8(36).U8(255).U32(2).U32(0x100).bytes},
      {&wisp, LobbyWireBytes().U8(38).U8(255).U32(0xFFFFFFFFu).bytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message->channel, 1) << int(c.message->typeId);
    std::vector<u8> frame = LobbyFrameOf(*c.message);
    EXPECT_EQ(frame, c.frame) << int(c.message->typeId);
    std::unique_ptr<NetMessage> decoded(ReadNetMessageFrame(frame.data(), s32(frame.size()), nullptr, 0));
    ASSERT_NE(decoded, nullptr) << int(c.message->typeId);
    // Comparing the second frame with the first shows that the payload survived the reading,
    // without a comparison written for each message type.
    EXPECT_EQ(LobbyFrameOf(*decoded), frame) << "read back and written again: " << int(c.message->typeId);
    // Cut by one byte, the payload cannot be read.
    if (frame.size() > 2) {
      // A frame of 2 bytes, such as that of NetMsgStopFind, has no payload to cut and is left out.
      std::unique_ptr<NetMessage> cut(ReadNetMessageFrame(frame.data(), s32(frame.size() - 1), nullptr, 0));
      EXPECT_EQ(cut, nullptr) << int(c.message->typeId);
    }
  }
  EXPECT_TRUE(assign.runLocally && swap.runLocally && info.runLocally);
  EXPECT_FALSE(request.runLocally);
}

TEST_F(LobbyWireTest, WithoutHooksEveryMessageChangesNothing) {
  ASSERT_EQ(GetLobbyHooks(), nullptr);
  for (u8 id = 16; id <= 38; ++id) {
    // 37 is the one id of the range the loop leaves out; the others must have a factory function.
    if (id == 37) continue;
    NetMessageFactoryFunction make = NetMessageFactory::Find(id);
    ASSERT_NE(make, nullptr) << int(id);
    std::unique_ptr<NetMessage> message(make());
    message->senderIndex = 0;
    // Execute has to cope with the null hooks asserted above; the sender is set by hand because
    // these messages were not read from a frame.
    message->Execute();
  }
}
