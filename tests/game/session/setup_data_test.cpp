/*
 * Checks how a setup record is written, read, copied and queried, mostly by comparing raw bytes.
 * The stream has no field tags or padding, so the tests find a field by adding up the sizes of all
 * those before it; adding, moving or resizing a field shifts the hand-computed offsets in several
 * tests at once. A record filled by hand gets AllocateSlots before its players or teams are
 * touched, while one filled by Read or CopyFrom can go without that call. Reading is tried with
 * whole, cut and altered streams, and the reader's error flag is the sign of failure.
 */
#include "game/session/setup_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input/game_options.h"
#include "net/lobby/setup_enums.h"
#include "net/session/leaderboard_view.h"
#include "object/stream/byte_stream.h"
#include "tests/support/log_capture.h"

namespace {

// Uses EXPECT rather than ASSERT for the writer's error flag because gtest's ASSERT macros need a
// function returning void. After a write error the bytes gathered so far are still returned, so
// the caller's own comparison runs too.
std::vector<u8> SetupBytesOf(SetupData& setup) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  setup.Write(writer);
  EXPECT_FALSE(writer.HasError());
  return std::vector<u8>(bytes.begin(), bytes.end());
}

// Builds an expected stream by hand, independently of the writer under test. Each call returns the
// object itself, so a row of calls reads in stream order.
struct SetupBytes {
  std::vector<u8> bytes;
  SetupBytes& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  SetupBytes& U32(u32 v) {
    // Lowest byte first, whatever the host's byte order: 0x11 becomes 11 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
};

WString SetupWide(const char* text) {
  WString out;
  out.AppendAscii(text);
  return out;
}

}  // namespace

TEST(SetupData, WritesTheStreamFormFieldByField) {
  SetupData setup(1, 1);
  setup.AllocateSlots();
  // The values differ from field to field where possible, so that two swapped fields of the same
  // width show up. Where several are 1, such as the slot, team and human counts, a swap would go
  // unnoticed.
  setup.game->randomStartValue = 0x11;
  setup.game->numPlayerSlots = 1;
  setup.game->numTeams = 1;
  setup.game->expectedHumans = 1;
  setup.game->singleTeam = 1;
  setup.game->difficulty = 2;
  setup.game->loadSaveName = String("a");
  setup.game->map = 7;
  setup.game->mission = 8;
  setup.game->mapFlag = 1;
  PlayerSetupData& p = *setup.players[0];
  p.playerId = 3;
  p.slotType = kST_Human;
  p.name = SetupWide("Al");
  // The name is stored as two-byte characters, and its count includes the terminator: "Al" gives a
  // count of 3 followed by 6 bytes. The save name follows the same counting rule with single
  // bytes, so "a" gives 2.
  p.reservationId = 0x0000000200000001ull;
  p.requestedTeam = 0;
  p.team = 0;
  p.ready = 1;
  p.mutedBy = 1;  // not part of the stream form
  Array<u32> maps;
  maps.PushBack(9);
  p.SetOwnedMaps(maps);
  p.infoWord = 0x44;
  setup.teams[0]->teamValue = 5;

  SetupBytes expected;
  expected.U32(1).U32(1);                                        // slot counts
  expected.U32(0x11).U32(1).U32(1).U32(1).U8(1).U32(2);          // game record
  expected.U32(2).U8('a').U8(0).U32(7).U32(8).U8(1);             // save name, map, mission, flag
  expected.U32(3).U32(kST_Human).U32(3);                         // id, slot type, name length
  expected.U8('A').U8(0).U8('l').U8(0).U8(0).U8(0);              // UTF-16 with terminator
  expected.U32(1).U32(2);                                        // reservation id, low first
  expected.U8(0).U8(0).U8(0);                                    // no row list, options, extension
  expected.U32(0).U32(0).U8(1).U32(1).U32(9).U32(0x44);          // teams, ready, maps, info
  expected.U32(5);                                               // team record
  EXPECT_EQ(SetupBytesOf(setup), expected.bytes);
}

TEST(SetupData, AnEmptyNameIsWrittenAsASingleZeroCount) {
  SetupData setup(1, 0);
  setup.AllocateSlots();
  std::vector<u8> bytes = SetupBytesOf(setup);
  // Header 8, game record 4*4 + 1 + 4 + 4 (empty save name) + 4 + 4 + 1,
  // then id and slot type: the name count sits at 46.
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 46, bytes.begin() + 54),
            (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0}))
      << "an empty name is its zero count, directly followed by the reservation id";
}

TEST(SetupData, RoundTripKeepsEveryWrittenMemberAndOptionalRecords) {
  SetupData source(2, 2);
  source.AllocateSlots();
  source.game->map = 4;
  source.game->loadSaveName = String("auto.sav");
  PlayerSetupData& p = *source.players[1];
  p.slotType = kST_ActiveAI;
  p.name = SetupWide("Wisp");
  // Needs more than 32 bits on purpose: the low word is 0x23456789 and the high word 1, so a read
  // that lost the upper half would be caught.
  p.reservationId = 0x123456789ull;
  p.team = 1;
  p.requestedTeam = 1;
  // MemNew hands back raw storage, so the options are constructed in it with placement new before
  // any member is set. The test never frees the block; once the pointer is stored, it is left to
  // the player record.
  void* block = MemNew(sizeof(GameOptions), kMEMTAG_TitleMisc);
  p.options = ::new (block) GameOptions();
  p.options->MusicVolume = 0.25f;
  // An empty row list is enough here, since the stream marks each optional record with a presence
  // byte. The read must create the object even though it has no rows.
  p.networkRecord = new LeaderboardRowList;
  p.extendedData = p.CreateExtendedData();
  source.teams[1]->teamValue = 3;

  std::vector<u8> bytes = SetupBytesOf(source);
  SetupData copy(2, 2);
  MemReader reader(bytes.data(), s32(bytes.size()));
  copy.Read(reader);
  EXPECT_FALSE(reader.HasError());
  // Nothing may be left over: a field skipped by the read would leave bytes here even if no error
  // was raised.
  EXPECT_EQ(reader.Remaining(), 0);
  EXPECT_EQ(copy.game->map, 4u);
  EXPECT_STREQ(copy.game->loadSaveName.CStr(), "auto.sav");
  PlayerSetupData& q = *copy.players[1];
  EXPECT_EQ(q.slotType, u32(kST_ActiveAI));
  EXPECT_TRUE(q.name == SetupWide("Wisp"));
  EXPECT_EQ(q.reservationId, 0x123456789ull);
  EXPECT_EQ(q.team, 1);
  ASSERT_NE(q.options, nullptr);
  EXPECT_FLOAT_EQ(q.options->MusicVolume, 0.25f);
  EXPECT_NE(q.networkRecord, nullptr);
  EXPECT_NE(q.extendedData, nullptr);
  EXPECT_EQ(copy.teams[1]->teamValue, 3);
  // Covers written fields that have no check of their own above, such as the requested team.
  EXPECT_EQ(SetupBytesOf(copy), bytes) << "written again, the same bytes";
}

TEST(SetupData, ReadingAPlayerWithoutOptionsKeepsTheOptionsItHas) {
  SetupData source(1, 1);
  source.AllocateSlots();
  std::vector<u8> bytes = SetupBytesOf(source);

  SetupData target(1, 1);
  target.AllocateSlots();
  PlayerSetupData& p = *target.players[0];
  // Read resets the record first, so the options must survive only the
  // player's own read: read the player entry alone.
  void* block = MemNew(sizeof(GameOptions), kMEMTAG_TitleMisc);
  p.options = ::new (block) GameOptions();
  p.options->FXVolume = 0.5f;
  // Comes to 42: 8 bytes of slot counts and 34 of game record with an empty save name. A save name
  // in the source would move the player further back. The team record after the player stays in
  // the reader's range but is not consumed by the player's read.
  const size_t playerStart = 8 + 4 * 4 + 1 + 4 + 4 + 4 + 4 + 1;
  MemReader reader(bytes.data() + playerStart, s32(bytes.size() - playerStart));
  p.Read(reader);
  EXPECT_FALSE(reader.HasError());
  ASSERT_NE(p.options, nullptr);
  EXPECT_FLOAT_EQ(p.options->FXVolume, 0.5f);
}

TEST(SetupData, AShortStreamSetsTheErrorFlagAtEveryCut) {
  SetupData source(2, 2);
  source.AllocateSlots();
  // The name and the map list give the stream parts of variable length, so some cuts fall inside
  // text, inside a list, or between a count and its entries.
  source.players[0]->name = SetupWide("Someone");
  Array<u32> maps;
  maps.PushBack(1);
  maps.PushBack(2);
  source.players[0]->SetOwnedMaps(maps);
  std::vector<u8> bytes = SetupBytesOf(source);
  // Covers each proper prefix, from no bytes at all to one byte short of the end. The full length
  // is left out because it must succeed. A new target for each cut keeps one failed read from
  // affecting the next.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SetupData target(2, 2);
    MemReader reader(bytes.data(), s32(cut));
    target.Read(reader);
    EXPECT_TRUE(reader.HasError()) << cut;
  }
}

TEST(SetupData, QueriesAndSettersIgnoreIndicesOutsideTheRecord) {
  SetupData setup(4, 2);
  setup.AllocateSlots();
  setup.game->numPlayerSlots = 4;
  setup.game->numTeams = 2;
  // Slot type 3 is neither human nor pending, so the four slots give 2 humans and 1 pending human.
  const s32 types[] = {kST_Human, kST_PendingHuman, 3, kST_Human};
  for (s32 i = 0; i < 4; ++i) setup.SetSlotType(i, types[i]);
  EXPECT_EQ(setup.GetNumHumanPlayers(), 2u) << "pending humans and reserved slots are not humans";
  EXPECT_EQ(setup.GetNumPendingHumans(), 1u);
  EXPECT_EQ(setup.GetPlayersPerTeam(), 2u);

  // Just below the range, just past its end, and far outside. The setters run before the getters,
  // so an index they failed to reject would already have written outside the slots. The getters
  // answer with 0 for a slot type and -1 for a team.
  for (s32 bad : {-1, 4, 1000}) {
    setup.SetSlotType(bad, kST_Human);
    setup.SetTeam(bad, 0);
    setup.SetReady(bad, 1);
    EXPECT_EQ(setup.GetSlotType(bad), 0) << bad;
    EXPECT_EQ(setup.GetTeam(bad), -1) << bad;
  }
  // With two teams the valid numbers are 0 and 1, so 2 is the first one out of range and the
  // earlier -1 must stay.
  setup.SetRequestedTeam(0, 2);
  EXPECT_EQ(setup.GetRequestedTeam(0), -1) << "only a team of the record can be requested";
  setup.SetRequestedTeam(0, -1);
  EXPECT_EQ(setup.GetRequestedTeam(0), -1);
  setup.SetTeam(0, 2);
  EXPECT_EQ(setup.GetTeam(0), -1);
  // Joining team 1 first makes the next check meaningful: had the slot still been at -1, an
  // ignored call would look the same as an accepted one.
  setup.SetTeam(0, 1);
  setup.SetTeam(0, -1);
  EXPECT_EQ(setup.GetTeam(0), -1) << "leaving every team is allowed";
  // -1 works as a team number for counting too. All four slots are counted, whatever their slot
  // type.
  EXPECT_EQ(setup.GetNumPlayersOnTeam(-1), 4u);
}

TEST(SetupData, AnEmptyPlayerNameBecomesTheSlotNumberPlusOne) {
  SetupData setup(3, 1);
  setup.AllocateSlots();
  // The default name counts from one while the index counts from zero, so slot 2 is called "3".
  setup.SetPlayerName(2, WString());
  EXPECT_TRUE(setup.players[2]->name == SetupWide("3"));
  setup.SetPlayerName(2, SetupWide("Ann"));
  EXPECT_TRUE(setup.players[2]->name == SetupWide("Ann"));
}

TEST(SetupData, ReadyAndTeamQueriesFollowTheSlots) {
  SetupData setup(3, 2);
  setup.AllocateSlots();
  setup.SetSlotType(0, kST_Human);
  setup.SetSlotType(1, kST_Human);
  setup.SetTeam(0, 1);
  setup.SetTeam(1, 0);
  setup.SetTeam(2, 1);
  // Slot 1 now sits on team 0 and asks for team 1, while slots 0 and 2 sit on team 1 and ask for
  // nothing. The searches further down depend on this difference between the current and the
  // requested team.
  setup.SetRequestedTeam(1, 1);
  EXPECT_FALSE(setup.AllHumansReady());
  setup.SetReady(0, 1);
  setup.SetReady(1, 1);
  // Slot 2 is not ready either, but it has no human type yet and so does not hold the others back.
  // Making it a pending human below is enough to turn the answer to false.
  EXPECT_TRUE(setup.AllHumansReady());
  setup.SetSlotType(2, kST_PendingHuman);
  EXPECT_FALSE(setup.AllHumansReady());
  // The requested team comes first and the current team second: (1, 0) matches slot 1. The reverse
  // pair (0, 1) matches no slot and gives -1.
  EXPECT_EQ(setup.FindPlayer(1, 0), 1);
  EXPECT_EQ(setup.FindRequestingPlayer(1), 1);
  EXPECT_EQ(setup.FindPlayer(0, 1), -1);
  // Counts the earlier slots on the same team: slot 0 is also on team 1, so slot 2 has index 1
  // there.
  EXPECT_EQ(setup.GetIndexInTeam(2), 1u);
  EXPECT_EQ(setup.GetIndexInTeam(0), 0u);
}

TEST(SetupData, CopyAndSwapMoveEverythingButTheOptions) {
  SetupData a(2, 1);
  a.AllocateSlots();
  a.game->mission = 6;
  a.players[0]->name = SetupWide("A");
  a.players[0]->networkRecord = new LeaderboardRowList;
  void* block = MemNew(sizeof(GameOptions), kMEMTAG_TitleMisc);
  a.players[0]->options = ::new (block) GameOptions();
  // Left without AllocateSlots, so CopyFrom must leave it with usable players of its own.
  SetupData b(2, 1);
  b.CopyFrom(&a);
  EXPECT_EQ(b.game->mission, 6u);
  EXPECT_TRUE(b.players[0]->name == SetupWide("A"));
  EXPECT_NE(b.players[0]->networkRecord, nullptr);
  EXPECT_NE(b.players[0]->networkRecord, a.players[0]->networkRecord) << "a copy, not shared";
  EXPECT_EQ(b.players[0]->options, nullptr);

  a.players[1]->name = SetupWide("B");
  // Slot 0 has options and slot 1 has none. The names change places, yet slot 1 must not gain the
  // options.
  a.players[0]->Swap(a.players[1]);
  EXPECT_TRUE(a.players[0]->name == SetupWide("B"));
  EXPECT_TRUE(a.players[1]->name == SetupWide("A"));
  EXPECT_EQ(a.players[1]->options, nullptr);
}

TEST(SetupData, AFreshGameRecordOfTheGameWritesEightySixBytes) {
  WispSetupData setup;
  setup.AllocateSlots();
  SetupBytes expected;
  // The leading counts are those of the allocated slots, not the game record's numPlayerSlots and
  // numTeams, which are still zero among the 34 zero bytes that follow.
  expected.U32(1).U32(1);
  for (int i = 0; i < 34; ++i) expected.U8(0);
  expected.U32(0xFFFFFFFFu).U32(0).U32(0).U32(0).U32(0);  // player id, slot type, name, reservation
  expected.U8(0).U8(0).U8(0);                             // no network record, options, extended data
  expected.U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U8(0).U32(0).U32(0);
  expected.U32(0xFFFFFFFFu);  // the one team
  EXPECT_EQ(SetupBytesOf(setup), expected.bytes);
  // 8 for the counts, 34 for the game record, 40 for the player and 4 for the team.
  EXPECT_EQ(expected.bytes.size(), 86u);

  setup.game->SetLoadSaveName(String("auto.sav"));
  std::vector<u8> withSave = SetupBytesOf(setup);
  const std::vector<u8> saveName = {9, 0, 0, 0, 'a', 'u', 't', 'o', '.', 's', 'a', 'v', 0};
  // Comes to 29, where the save name's count starts, after the slot counts, four 32-bit fields,
  // one byte and the difficulty. The count of 9 covers the eight characters of "auto.sav" and the
  // closing zero.
  const size_t at = 8 + 4 * 4 + 1 + 4;
  ASSERT_GE(withSave.size(), at + saveName.size());
  EXPECT_EQ(std::vector<u8>(withSave.begin() + at, withSave.begin() + at + saveName.size()), saveName);
}

TEST(SetupData, TheGameRecordKeepsItsSlotsAndCopiesButNeverWritesTheCampaignFlag) {
  WispSetupData source;
  source.AllocateSlots();
  source.isDlcCampaign = 1;
  // AllocateSlots must create the derived player type even though the array holds base pointers.
  EXPECT_NE(dynamic_cast<WispPlayerData*>(source.players[0]), nullptr);

  WispSetupData copy;
  // The cast hands over the source as its base type, so the campaign flag must survive a copy made
  // through the base interface as well.
  copy.CopyFrom(static_cast<const SetupData*>(&source));
  EXPECT_EQ(copy.isDlcCampaign, 1);

  std::vector<u8> bytes = SetupBytesOf(source);
  WispSetupData read;
  MemReader reader(bytes.data(), s32(bytes.size()));
  read.Read(reader);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(read.GetPlayerCount(), 1u);
  EXPECT_EQ(read.GetTeamCount(), 1u);
  // The source had the flag set, but it has no place in the stream, so the record read back keeps
  // 0.
  EXPECT_EQ(read.isDlcCampaign, 0);
}

TEST(SetupData, ReadingResetsTheRecordFirst) {
  SetupData source(1, 1);
  source.AllocateSlots();
  std::vector<u8> bytes = SetupBytesOf(source);
  SetupData target(1, 1);
  target.AllocateSlots();
  void* block = MemNew(sizeof(GameOptions), kMEMTAG_TitleMisc);
  target.players[0]->options = ::new (block) GameOptions();
  // The stream carries no value for this flag, so only the reset can bring it back to 0. Options
  // are a similar case: the stream has none, and a player read on its own would have kept them.
  target.players[0]->spareFlag = 1;
  MemReader reader(bytes.data(), s32(bytes.size()));
  target.Read(reader);
  EXPECT_EQ(target.players[0]->options, nullptr) << "the reset dropped them before the player was read";
  EXPECT_EQ(target.players[0]->spareFlag, 0);
}

TEST(SetupData, HumanCountsIgnorePendingAndReservedSlots) {
  SetupData setup(4, 1);
  setup.AllocateSlots();
  setup.SetSlotType(0, kST_Human);
  setup.SetSlotType(1, kST_PendingHuman);
  setup.SetSlotType(2, 3);
  setup.SetSlotType(3, kST_Human);
  EXPECT_EQ(setup.GetNumHumanPlayers(), 2u);
  EXPECT_EQ(setup.GetNumPendingHumans(), 1u);
}

// Counts that come from a peer or a recording: each case patches one
// count of a written record and says whether the read must fail.
TEST(SetupData, CountsFromTheStreamAreBoundedAndSurplusEntriesKeepTheReaderInStep) {
  SetupData source(2, 2);
  source.AllocateSlots();
  source.players[1]->name = SetupWide("Bo");
  source.teams[1]->teamValue = 7;
  source.game->mission = 5;
  std::vector<u8> good = SetupBytesOf(source);

  {
    // A reader with fewer slots reads the rest into scratch records and
    // reaches the end of the stream without error.
    SetupData smaller(1, 1);
    MemReader reader(good.data(), s32(good.size()));
    smaller.Read(reader);
    EXPECT_FALSE(reader.HasError());
    // Proves that the second player and second team were consumed too. Skipping them would leave
    // the reader short of the end, and whatever followed in a longer stream would be misread.
    EXPECT_EQ(reader.GetPosition(), reader.GetSize());
    EXPECT_EQ(smaller.game->mission, 5u);
  }

  // These are 42, 50 and 74. The name count follows the id and slot type. The map count follows 20
  // bytes up to the reservation id, 3 presence bytes, and 9 for the two teams and the ready byte.
  // The sums hold only while player 0's name is empty and no optional record is present, which is
  // why the name "Bo" went to player 1.
  const size_t player0 = 8 + 34;
  const size_t name0 = player0 + 8;
  const size_t maps0 = player0 + 20 + 3 + 9;
  // The written record with the count at `at` replaced by `value` and
  // `inserted` placed after it.
  auto patched = [&](size_t at, u32 value, std::vector<u8> inserted) {
    std::vector<u8> bytes(good.begin(), good.begin() + long(at));
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(value >> (8 * i)));
    bytes.insert(bytes.end(), inserted.begin(), inserted.end());
    bytes.insert(bytes.end(), good.begin() + long(at) + 4, good.end());
    return bytes;
  };
  // Two bytes per character plus a two-byte terminator, 130 bytes in all, matching the count of 65
  // used with it. The inserted data must fit its count exactly, or a case would fail for the wrong
  // reason.
  std::vector<u8> sixtyFourChars(64 * 2, 'a');
  sixtyFourChars.insert(sixtyFourChars.end(), {0, 0});
  std::vector<u8> sixtyFiveChars(65 * 2, 'a');
  sixtyFiveChars.insert(sixtyFiveChars.end(), {0, 0});
  // Player 0 given options whose text has `count` bytes ("a..." and a zero).
  auto withOptionsText = [&](u32 count) {
    // The second of the three presence bytes, after the row list's. It is replaced by 1, then the
    // text's length and the text are inserted, and the old byte is skipped when the rest is
    // appended.
    const size_t presence = player0 + 21;
    std::vector<u8> bytes(good.begin(), good.begin() + long(presence));
    bytes.push_back(1);
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(count >> (8 * i)));
    bytes.insert(bytes.end(), count - 1, 'a');
    bytes.push_back(0);
    bytes.insert(bytes.end(), good.begin() + long(presence) + 1, good.end());
    return bytes;
  };
  std::vector<u8> manyMaps(4097 * 4, 1);
  std::vector<u8> fourThousandMaps(4096 * 4, 1);
  // The limits are tested in pairs, the largest accepted count and the next one up: 65 and 66 for
  // a name with terminator, 4,096 and 4,097 maps, 65,536 and 65,537 bytes of options text. The two
  // enormous counts have no data behind them, so they must be refused rather than used to size or
  // walk anything.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    bool fails;
  } cases[] = {
      {"a name of 64 characters", patched(name0, 65, sixtyFourChars), false},
      {"a name of 65 characters", patched(name0, 66, sixtyFiveChars), true},
      {"a name count past the end", patched(name0, 0x7FFFFFFF, {}), true},
      {"4,097 owned maps", patched(maps0, 4097, manyMaps), true},
      {"4,096 owned maps", patched(maps0, 4096, fourThousandMaps), false},
      {"an options text of 64 KiB", withOptionsText(64 * 1024), false},
      {"an options text over 64 KiB", withOptionsText(64 * 1024 + 1), true},
      {"a huge player count", patched(0, 0xFFFFFFFFu, {}), true},
  };
  LogCapture quiet;  // the options text "aaa..." is not a record
  for (const Case& c : cases) {
    SetupData target(1, 1);
    MemReader reader(c.bytes.data(), s32(c.bytes.size()));
    target.Read(reader);
    EXPECT_EQ(reader.HasError(), c.fails) << c.what;
    if (c.fails) {
      // Slot 0 is looked at even after a refused player count, so a failed read must still leave
      // the slots in place, with no partly read name in them.
      EXPECT_EQ(target.players[0]->name.Length(), 0u) << c.what;
    }
  }
}

// Found by the fuzz target: a player whose network record holds columns
// that a read stores in another table order. The record must still read
// back, whole and at the same size, from what it writes.
TEST(SetupData, ARecordWithNetworkColumnsReadsBackFromWhatItWrites) {
  const std::string hex =
      "090100000001000000110000000100000021080000010000000102000000020000006100070000000800000001000000"
      "200500000000000000000000050000000001000000000500000000000000000000000900000000050000000004000000"
      "0008000000000000013e000000011e0000004700000000011e0200004761000000000000000000000000000000010000"
      "0000000000000000000000000000000000000000000000000000000000000000000000001e0800000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000002d00000000000000000000000000000000000000000000"
      "000000000000000000000000000047616d654f7074696f6e737b4d75736963566f6c756d653dcbd42e353b7d0000ffff"
      "ffffffffffff0000000000302e213b3b7d0008ffffff6010002d4b400000000000000000ffffffff";
  std::vector<u8> input;
  // Two hex digits make one byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) input.push_back(u8(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The first byte is not part of the stream: its low three bits give the player count and the
  // next three the team count, each from 0 to 7. The reader therefore starts one byte in.
  const u32 players = input[0] & 7;
  const u32 teams = (input[0] >> 3) & 7;
  LogCapture quiet;
  SetupData setup(players, teams);
  MemReader reader(input.data() + 1, s32(input.size() - 1));
  setup.Read(reader);
  ASSERT_FALSE(reader.HasError());
  std::vector<u8> written = SetupBytesOf(setup);
  SetupData again(players, teams);
  MemReader rereader(written.data(), s32(written.size()));
  again.Read(rereader);
  EXPECT_FALSE(rereader.HasError());
  // Only the sizes are compared, because the columns may come back in another order, which changes
  // the bytes but not their number.
  EXPECT_EQ(SetupBytesOf(again).size(), written.size());
}
