/*
 * Exercises the factory registry that turns a one-byte id into a message object, the framing that
 * carries a message as id, relay byte and payload, and the start and stop of networking. The
 * registry is static state shared by the tests, so the fixtures set it up or tear it down around
 * each one. Decoding looks up the first byte there before the payload is read, so a frame can only
 * decode while its id is registered. Made and decoded messages come back as raw pointers that the
 * tests delete.
 */
#include "net/messages/net_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "net/lobby/lobby_messages.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/sync_manager.h"
#include "net/session/session_messages.h"
#include "object/stream/byte_stream.h"
#include "platform/machine_identity.h"

namespace {

// Each test starts from the game's registry and leaves none behind.
class NetMessageRegistryTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }
};

// The class is kept as a type_info pointer so that typeid of the made object, which gives its
// dynamic type, can be compared with it.
struct NetMessageRowCase {
  u8 id;
  const std::type_info* type;
  s32 channel;
  bool runsLocally;
};

// The ids run from 1 to 38 and from 128 to 132, 43 rows in all. The registry's count is compared
// with the length of this table, so registering another message needs a row here too.
const NetMessageRowCase kNetMessageRows[] = {
    {1, &typeid(NetMsgPartyIDRequest), 2, false},
    {2, &typeid(NetMsgPartyIDResponse), 2, false},
    {3, &typeid(NetMsgWelcome), 2, false},
    {4, &typeid(NetMsgPeerInfo), 2, false},
    {5, &typeid(NetMsgRelayRequest), 2, false},
    {6, &typeid(NetMsgRelay), 2, false},
    {7, &typeid(NetMsgRemoveRelayedPlayer), 2, false},
    {8, &typeid(NetMsgIntroduction), 2, false},
    {9, &typeid(NetMsgRegister), 2, false},
    {10, &typeid(NetMsgPoliceReport), 2, false},
    {11, &typeid(NetMsgArbitrationRequest), 2, false},
    {12, &typeid(NetMsgArbitrationResponse), 2, false},
    {13, &typeid(NetMsgMigrateHost), 2, false},
    {14, &typeid(NetMsgJoinType), 2, false},
    {15, &typeid(NetMsgVoice), 3, false},
    {16, &typeid(NetMsgSetupData), 1, false},
    {17, &typeid(NetMsgSetMap), 1, false},
    {18, &typeid(NetMsgSetMission), 1, false},
    {19, &typeid(NetMsgPlayerInfo), 1, true},
    {20, &typeid(NetMsgTeamSettings), 1, false},
    {21, &typeid(NetMsgSetSlot), 1, false},
    {22, &typeid(NetMsgAIDifficulty), 1, false},
    {23, &typeid(NetMsgRequestTeam), 1, false},
    {24, &typeid(NetMsgAssignTeam), 1, true},
    {25, &typeid(NetMsgSwapTeams), 1, true},
    {26, &typeid(NetMsgSetMute), 1, false},
    {27, &typeid(NetMsgFindSessions), 1, false},
    {28, &typeid(NetMsgStopFind), 1, false},
    {29, &typeid(NetMsgNewSession), 1, false},
    {30, &typeid(NetMsgMatchExpired), 1, false},
    {31, &typeid(NetMsgJoinFailed), 1, false},
    {32, &typeid(NetMsgExitMatch), 1, false},
    {33, &typeid(NetMsgMutateType), 1, false},
    {34, &typeid(NetMsgReady), 1, false},
    {35, &typeid(NetMsgPreLaunch), 1, false},
    {36, &typeid(NetMsgLaunch), 1, false},
    {37, &typeid(NetMsgInputDelay), 1, false},
    {38, &typeid(NetMsgWisp), 1, false},
    {128, &typeid(NetMsgChecksum), 0, false},
    {129, &typeid(NetMsgDesync), 0, false},
    {130, &typeid(NetMsgInput), 0, false},
    {131, &typeid(NetMsgSyncRequest), 1, false},
    {132, &typeid(NetMsgSyncResponse), 1, false},
};

// The frame is a by-value copy that dies on return, so a decoded message must own its payload for
// the later checks to read it. The null is the session and the 3 is the connection index stamped
// on the message.
NetMessage* DecodeTestFrame(std::vector<u8> frame) {
  return ReadNetMessageFrame(frame.data(), s32(frame.size()), nullptr, 3);
}

// A factory takes no arguments, so the object it made is passed to the test through this global.
NetMessage* g_replacementMade = nullptr;
// Makes a different class from the one whose id it is registered under; the test goes by pointer
// identity, not by type.
NetMessage* MakeReplacementWelcome() {
  g_replacementMade = new NetMsgWisp;
  return g_replacementMade;
}

}  // namespace

TEST_F(NetMessageRegistryTest, EveryRegisteredIdMakesItsClassWithItsChannelAndLocalRun) {
  EXPECT_EQ(NetMessageFactory::Count(), sizeof kNetMessageRows / sizeof kNetMessageRows[0]);
  for (const NetMessageRowCase& row : kNetMessageRows) {
    SCOPED_TRACE(int(row.id));
    NetMessageFactoryFunction factory = NetMessageFactory::Find(row.id);
    // Asserts rather than expects, because the next line calls the pointer.
    ASSERT_NE(factory, nullptr);
    NetMessage* message = factory();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(typeid(*message) == *row.type) << typeid(*message).name();
    EXPECT_EQ(message->typeId, row.id);
    EXPECT_EQ(message->channel, row.channel);
    EXPECT_EQ(message->runLocally != 0, row.runsLocally);
    // These are the values before any frame is decoded: no session, -1 for both indexes and 255
    // for the relay. The 255 is also what goes on the wire when no relay is set.
    EXPECT_EQ(message->session, nullptr);
    EXPECT_EQ(message->senderIndex, -1);
    EXPECT_EQ(message->connectionIndex, -1);
    EXPECT_EQ(message->relayIndex, 255);
    delete message;
  }
}

TEST_F(NetMessageRegistryTest, FramesOfUnregisteredIdsDecodeToNothing) {
  // The ids sit on the edges of the registered ranges: 0x27 is 39, one past 38, 0x7F is 127, one
  // below 128, and 0x85 is 133, one past 132.
  for (u8 id : {0x00, 0x27, 0x7F, 0x85, 0xFF}) {
    SCOPED_TRACE(int(id));
    EXPECT_EQ(NetMessageFactory::Find(id), nullptr);
    EXPECT_EQ(DecodeTestFrame({id, 0xFF, 0, 0, 0, 0}), nullptr);
  }
  // An empty frame has no id byte to look up.
  EXPECT_EQ(DecodeTestFrame({}), nullptr);
}

TEST_F(NetMessageRegistryTest, ASecondRegistrationReplacesTheFirst) {
  const u32 before = NetMessageFactory::Count();
  NetMessageFactory::Register(NetMsgWelcome::kTypeId, &MakeReplacementWelcome);
  EXPECT_EQ(NetMessageFactory::Count(), before);
  // The pointer comparison shows that the lookup now reaches the second factory; the unchanged
  // count shows that the id's entry was replaced, not doubled.
  NetMessage* message = NetMessageFactory::Find(NetMsgWelcome::kTypeId)();
  EXPECT_EQ(message, g_replacementMade);
  delete message;
}

TEST_F(NetMessageRegistryTest, RegisteringWithoutARegistryCreatesIt) {
  // Drops what SetUp registered. Find must cope with having no registry, and the count of 1 below
  // shows that Register built a fresh one without the game's other types.
  NetMessageFactory::DestroyRegistry();
  EXPECT_EQ(NetMessageFactory::Find(NetMsgWelcome::kTypeId), nullptr);
  NetMessageFactory::Register(NetMsgWelcome::kTypeId, &MakeNetMessage<NetMsgWelcome>);
  EXPECT_EQ(NetMessageFactory::Count(), 1u);
}

TEST_F(NetMessageRegistryTest, MessagesAreSixteenByteAlignedNetworkBlocks) {
  // Read after SetUp has filled the registry, so the difference below comes from the message
  // alone: one block when it is made, none left after the delete through the base pointer.
  const s32 before = g_memTagStats[kMEMTAG_Network].count.load();
  NetMessage* message = NetMessageFactory::Find(NetMsgSyncResponse::kTypeId)();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(message) % 16, 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Network].count.load(), before + 1);
  delete message;
  EXPECT_EQ(g_memTagStats[kMEMTAG_Network].count.load(), before);
}

TEST_F(NetMessageRegistryTest, DecodingSetsTheReceivingSideAndReadsThePayload) {
  // Id 130, relay 4, a little-endian byte count of 3, then the three command bytes. The connection
  // index of 3 comes from DecodeTestFrame, not from these bytes.
  NetMessage* message = DecodeTestFrame({130, 4, 3, 0, 0, 0, 1, 0xAA, 0xBB});
  ASSERT_NE(message, nullptr);
  NetMsgInput* input = dynamic_cast<NetMsgInput*>(message);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->relayIndex, 4);
  EXPECT_EQ(input->connectionIndex, 3);
  ASSERT_EQ(input->command.Count(), 3u);
  EXPECT_EQ(input->command[0], 1);
  EXPECT_EQ(input->command[2], 0xBB);
  delete message;
}

// A payload whose counts ask for more than the frame holds is dropped whole
// rather than read as a giant allocation or acted on half-filled.
TEST_F(NetMessageRegistryTest, FramesWhosePayloadEndsEarlyAreDropped) {
  // Counts must be checked against the bytes left without overflowing. The checksum count
  // 0x40000000 times four bytes is 2^32, which is 0 in 32 bits, so a 32-bit product would seem to
  // fit.
  const std::vector<std::vector<u8>> frames = {
      {130},                                   // no relay byte
      {130, 255, 0xFF, 0xFF, 0xFF, 0x7F},      // byte count far past the end
      {130, 255, 4, 0, 0, 0, 1, 2},            // byte count 2 past the end
      {128, 255, 0x00, 0x00, 0x00, 0x40},      // checksum count past the end
      {132, 255, 1, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F},  // entry count
      {37, 255, 1, 0},                         // delay cut short
  };
  for (const std::vector<u8>& frame : frames) {
    SCOPED_TRACE(int(frame.size()));
    EXPECT_EQ(DecodeTestFrame(frame), nullptr);
  }
}

TEST_F(NetMessageRegistryTest, WrittenFramesDecodeToTheSamePayload) {
  NetMsgSyncResponse response;
  response.relayIndex = 7;
  response.player = 2;
  response.firstFrame = 40;
  // Entry 0 stays empty to show that it still travels, as a count of 0.
  response.entries.SetCount(2);
  const u8 bytes[] = {1, 9, 9};
  response.entries[1].Append(bytes, 3);
  Array<u8> frame;
  ASSERT_TRUE(WriteNetMessageFrame(response, frame));
  // Id and relay take one byte each; player, first frame and entry count take four each. Every
  // entry then brings its own four-byte count and its bytes: 2 + 12 + 4 + 4 + 3 = 25.
  const std::vector<u8> expected = {132, 7, 2, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 9, 9};
  ASSERT_EQ(std::vector<u8>(frame.begin(), frame.end()), expected);

  NetMessage* decoded = ReadNetMessageFrame(frame.Data(), s32(frame.Count()), nullptr, 0);
  NetMsgSyncResponse* copy = dynamic_cast<NetMsgSyncResponse*>(decoded);
  // dynamic_cast of null gives null, so this catches both a dropped frame and a wrong class.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->player, 2);
  EXPECT_EQ(copy->firstFrame, 40);
  ASSERT_EQ(copy->entries.Count(), 2u);
  EXPECT_EQ(copy->entries[0].Count(), 0u);
  EXPECT_EQ(copy->entries[1].Count(), 3u);
  delete decoded;

  NetMsgChecksum checksum;
  checksum.checksums.PushBack(0x01020304u);
  Array<u8> checksumFrame;
  ASSERT_TRUE(WriteNetMessageFrame(checksum, checksumFrame));
  EXPECT_EQ(std::vector<u8>(checksumFrame.begin(), checksumFrame.end()),
            (std::vector<u8>{128, 255, 1, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(NetPayload, CountedValuesUseTheWireLayout) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  String empty;
  String text("ab");
  WString wide;
  wide.AppendAscii("h");
  Array<u8> raw;
  raw.PushBack(7);
  writer.SerializeString(empty);
  writer.SerializeString(text);
  writer.SerializeWideString(wide);
  writer.SerializeBytes(raw);
  s32 number = -2;
  writer.Transfer(&number, 4);
  // A string's count includes its terminator, so "ab" counts 3, but an empty string is a bare 0.
  // Wide strings count 16-bit units, so "h" counts 2 and takes four bytes. Raw bytes have no
  // terminator to count.
  const std::vector<u8> expected = {0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 2, 0, 0, 0, 'h', 0,
                                    0, 0, 1, 0, 0, 0, 7, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.end()), expected);
}

namespace {

// Networking is stopped on both sides of each test, since a start left over from before would make
// StartNetworking return without asking for the host name.
class NetworkingStartTest : public ::testing::Test {
protected:
  void SetUp() override {
    StopNetworking();
    plat::SetMachineIdentity(&m_identity);
  }
  void TearDown() override {
    StopNetworking();
    // The identity is a member of the fixture, so the platform must let go of it before the
    // fixture is destroyed.
    plat::SetMachineIdentity(nullptr);
  }
  plat::HeadlessMachineIdentity m_identity;
};

}  // namespace

TEST_F(NetworkingStartTest, StartsOnceAndKeepsTheHostNameUpToItsFirstDot) {
  m_identity.SetHostName("lantern.vale.example");
  EXPECT_EQ(StartNetworking(), 0);
  EXPECT_EQ(StartNetworking(), 0);
  // The second start also returns 0 but must not ask for the host name again.
  EXPECT_EQ(m_identity.HostNameQuestions(), 1);
  EXPECT_TRUE(IsNetworkingAvailable());
  EXPECT_STREQ(GetLocalHostName(), "lantern");
}

TEST_F(NetworkingStartTest, AnUnreadableHostNameIsStoredAsError) {
  // The second argument makes the lookup fail; starting still succeeds.
  m_identity.SetHostName("", true);
  EXPECT_EQ(StartNetworking(), 0);
  EXPECT_STREQ(GetLocalHostName(), "(error)");
}

TEST_F(NetworkingStartTest, StoppingFreesTheRegistry) {
  RegisterNetMessageTypes();
  StartNetworking();
  StopNetworking();
  EXPECT_FALSE(IsNetworkingAvailable());
  EXPECT_EQ(NetMessageFactory::Find(NetMsgInput::kTypeId), nullptr);
}

TEST_F(NetworkingStartTest, UserNameIsUtf16CutTo64UnitsOrFalseWhenUnknown) {
  WString name;
  EXPECT_TRUE(GetLocalUserName(name));
  EXPECT_EQ(name.ToUtf8(), String("Player"));

  // C3 BC is the UTF-8 form of U+00FC, so these seven bytes become six UTF-16 units.
  m_identity.SetUserName("J\xC3\xBCrgen");
  EXPECT_TRUE(GetLocalUserName(name));
  ASSERT_EQ(name.Length(), 6u);
  EXPECT_EQ(name[1], u'\u00FC');

  m_identity.SetUserName(std::string(100, 'u'));
  EXPECT_TRUE(GetLocalUserName(name));
  EXPECT_EQ(name.Length(), 64u);

  // The name still holds 64 units from the call before, so the zero length shows that a failed
  // lookup clears it.
  m_identity.SetUserName("", true);
  EXPECT_FALSE(GetLocalUserName(name));
  EXPECT_EQ(name.Length(), 0u);
}
