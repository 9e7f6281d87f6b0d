/*
 * Drives game sessions through the session table, the session manager and direct calls, then
 * checks the slots, teams, rules, map and clock that result. Most cases start from a fixture that
 * creates a single-machine game and then runs manager updates, because many requests take effect
 * only once a later update has delivered them. The recording classes append text to one shared
 * event list, so the order of side effects is compared as a whole list, which each test that reads
 * it clears first. Where a manager is built, message types are registered before it and the
 * message registry is destroyed only after it is gone.
 */
#include "game/session/game_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/script/stat_list.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/level_registry.h"
#include "tests/game/session/save_files_fixture.h"
#include "game/session/save_queue.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"
#include "object/reflection/rtti_object.h"

namespace {

// Session events, in order, shared by the recording classes below.
std::vector<std::string> g_sessionEvents;

// A session whose last update and deletion show in the events.
class RecordingSession : public GameSession {
public:
  RecordingSession(const char* name, GameSessionCallbacks* callbacks = nullptr)
      : GameSession(callbacks), m_name(name) {}
  ~RecordingSession() override {
    // Truncating the time to whole seconds keeps the text exact: three updates of 1.0f read "3 s"
    // without any float formatting.
    g_sessionEvents.push_back(m_name + " deleted after " + std::to_string(int(GetSessionTime())) + " s");
  }
  GameRules* CreateRules() override { return CreateRulesNamed("SessionTestRules"); }

private:
  std::string m_name;
};

// Rules that note their end and whether the queued save was on disk then.
class SessionTestRules : public GameRules {
public:
  static constexpr const char* kTypeName = "SessionTestRules";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<SessionTestRules>(&GameRules::GetStaticType, &ClassFactory<SessionTestRules>, nullptr,
                                              kMEMTAG_Object);
  }
  ~SessionTestRules() override { g_sessionEvents.push_back("rules deleted"); }
  void EndGame() override {
    // Without a probe the text is "pending", so "written" appears only when a probe is set and
    // returns true.
    g_sessionEvents.push_back(std::string("end game, save ") + (endGameProbe && endGameProbe() ? "written" : "pending"));
  }
  // A plain function pointer takes only lambdas without captures, so a test has to reach its own
  // state through something static.
  static inline bool (*endGameProbe)() = nullptr;
  void SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) override {
    // No entity is spawned, and the caller's reference is still set so that it never holds a stale
    // pointer.
    out = nullptr;
  }
};

// A reflected class with a factory that is not a rules class.
class SessionTestNotRules : public RTTIObject {
public:
  static constexpr const char* kTypeName = "SessionTestNotRules";
  static RTTIType* GetStaticType() {
    // The factory makes this class constructible by name, which leaves its base, RTTIObject
    // instead of GameRules, as the reason to refuse it as rules.
    return StaticTypeRecord<SessionTestNotRules>(&RTTIObject::GetStaticType, &ClassFactory<SessionTestNotRules>,
                                                 nullptr, kMEMTAG_Object);
  }
};

class NamedRulesSession : public GameSession {
public:
  explicit NamedRulesSession(const char* className) : m_className(className) {}
  GameRules* CreateRules() override { return CreateRulesNamed(m_className); }

private:
  // Holds the pointer and not a copy, so the name must outlive the session; the tests pass string
  // literals.
  const char* m_className;
};

// A single-machine game of four slots and two teams, hosted and joined.
class SessionFixture : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    g_sessionEvents.clear();
    manager = std::make_unique<SessionManager>();
    manager->profileFlags = 0x800;
    manager->maxPlayers = 4;
    manager->teamCount = 2;
    manager->SetLocalController(0);
    ASSERT_EQ(manager->CreateGame(kHT_None, false), 0u);
    // The session is fetched only after two updates, since creating the game is not finished when
    // CreateGame returns.
    Run(2);
    session = manager->GetCurrentSession();
    ASSERT_NE(session, nullptr);
    setup = session->GetSetup();
    ASSERT_NE(setup, nullptr);
  }
  void TearDown() override {
    // The manager goes first, while the registries it may still use exist. From here on session
    // and setup dangle.
    manager.reset();
    LevelRegistry::Destroy();
    NetMessageFactory::DestroyRegistry();
  }
  void Run(int frames) {
    // A zero time step lets pending work advance without moving the session's clocks, so tests
    // that measure time start from a known value.
    for (int i = 0; i < frames; ++i) manager->Update(0.0f);
  }
  // Slot types and teams from the tables of the cases.
  void Fill(const std::vector<s32>& types, const std::vector<s32>& teams) {
    // Writes straight into the setup, so the values hold at once without an update. Both lists
    // need four entries, except that an empty team list puts every slot on -1, meaning no team.
    for (s32 i = 0; i < 4; ++i) {
      setup->players[u32(i)]->slotType = u32(types[size_t(i)]);
      setup->players[u32(i)]->team = teams.empty() ? -1 : teams[size_t(i)];
    }
  }
  std::vector<s32> Teams() const {
    std::vector<s32> out;
    for (s32 i = 0; i < 4; ++i) out.push_back(setup->GetTeam(i));
    return out;
  }

  std::unique_ptr<SessionManager> manager;
  // Borrowed from the manager, as setup is from the session; neither is deleted here.
  GameSession* session = nullptr;
  SetupData* setup = nullptr;
};

}  // namespace

TEST(SessionTable, SessionsStackUpAndLeaveThroughTheRemovalList) {
  g_sessionEvents.clear();
  struct Case {
    const char* what;
    void (*remove)(SessionTable&);
    std::vector<std::string> events;
  } cases[] = {
      {"RemoveNewest takes the top session only", [](SessionTable& t) { t.RemoveNewest(); }, {"b deleted after 3 s"}},
      {"RemoveAll takes every session", [](SessionTable& t) { t.RemoveAll(); },
       {"b deleted after 3 s", "a deleted after 3 s"}},
  };
  for (const Case& c : cases) {
    // After RemoveNewest, session "a" is still in the table when the scope closes, so whatever its
    // destruction logs must not leak into the next case.
    g_sessionEvents.clear();
    {
      SessionTable table;
      // The table takes ownership and deletes the sessions itself, which is why they are created
      // with a bare new.
      table.AddSession(new RecordingSession("a"));
      table.AddSession(new RecordingSession("b"));
      EXPECT_EQ(table.GetHighestSlot(), 1) << c.what;
      table.Update(1.0f);
      table.Update(1.0f);
      c.remove(table);
      // Removing only queues the session. Two updates have passed at this point, and the third one
      // below brings the time to 3 s before the deletion, which gives "deleted after 3 s".
      EXPECT_TRUE(g_sessionEvents.empty()) << c.what;
      table.Update(1.0f);
      EXPECT_EQ(g_sessionEvents, c.events) << c.what << ": one last update, deleted in the same frame";
      EXPECT_EQ(table.GetRemovingCount(), 0u) << c.what;
      g_sessionEvents.clear();
    }
  }
}

TEST(SessionTable, ActiveAndHostTypeLookupsSearchDownFromTheNewest) {
  RegisterNetMessageTypes();
  {
    SessionManager manager;
    manager.maxPlayers = 1;
    manager.teamCount = 1;
    manager.SetLocalController(0);
    ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
    manager.Update(0.0f);
    manager.Update(0.0f);
    SessionTable& table = *manager.GetSessionTable();
    GameSession* joined = table.GetActiveSession();
    ASSERT_NE(joined, nullptr);
    // Placed above the joined session and without a network session, so the two lookups must
    // disagree: the active search passes over it, the host type search stops at it.
    GameSession* bare = new GameSession;
    table.AddSession(bare);
    EXPECT_EQ(table.GetActiveSession(), joined) << "the newer session has no network session";
    EXPECT_EQ(table.FindSession(kHT_None), bare) << "a session without network session counts as host type 0";
    EXPECT_EQ(table.FindSession(kHT_LAN), nullptr);
    EXPECT_EQ(table.FindPeer(joined->GetNetSession()), joined);
  }
  NetMessageFactory::DestroyRegistry();
}

TEST(SessionTable, KeysWidenTheHandleWithItsSignAndMixBothHalves) {
  EXPECT_EQ(SessionTable::KeyOf(s32(-2)), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(SessionTable::KeyOf(s32(5)), 5ull);
  // The keys 0 and 0x0000000100000000 share the same low half, so a hash that dropped the high
  // half would give 0 for both.
  struct Case {
    u64 key;
    u32 bucket;
  } cases[] = {
      {0, 0},
      {1, 0x5BD1E995u},
      {0x0000000100000000ull, 0x5BD1E9CEu},
      {0xFFFFFFFFFFFFFFFEull, 0xEC723A19u},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionKeyHash()(c.key), c.bucket) << std::hex << c.key;
}

TEST(GameSession, RulesAreMadeByClassNameOnlyForRegisteredConcreteRulesClasses) {
  WispRules::GetStaticType();
  // Asking for the static type registers the class. Without this call the name would simply be
  // unknown, and the case would repeat the NoSuchRulesClass one instead of testing the base class
  // check.
  SessionTestNotRules::GetStaticType();
  struct Case {
    std::unique_ptr<GameSession> session;
    const char* expected;
  } cases[] = {
      {std::make_unique<GameSession>(), nullptr},
      {std::make_unique<NamedRulesSession>("SessionTestNotRules"), nullptr},
      {std::make_unique<NamedRulesSession>("NoSuchRulesClass"), nullptr},
      {std::make_unique<WispSession>(), "WispRules"},
  };
  // Taken by reference because a case owns its session through a unique_ptr and cannot be copied.
  for (Case& c : cases) {
    GameRules* rules = c.session->CreateRules();
    if (c.expected == nullptr) {
      EXPECT_EQ(rules, nullptr);
      continue;
    }
    ASSERT_NE(rules, nullptr) << c.expected;
    EXPECT_STREQ(rules->GetType()->Name.Text(), c.expected);
    // The session keeps the rules it made, so the returned pointer is not for the caller to
    // delete.
    EXPECT_EQ(c.session->GetRules(), rules);
  }
}

class GameSessionSaveTest : public SaveFilesFixture {
public:
  bool SlotZeroWritten() const { return Exists("LV_save_0"); }
};

TEST_F(GameSessionSaveTest, DestroyingTheRulesWritesQueuedSavesBeforeTheGameEnds) {
  RegisterNetMessageTypes();
  SessionTestRules::GetStaticType();
  g_sessionEvents.clear();
  // Static so that the lambda below can use it without a capture. It is set again on every run
  // because it outlives the fixture object.
  static GameSessionSaveTest* fixture = nullptr;
  fixture = this;
  SessionTestRules::endGameProbe = [] { return fixture->SlotZeroWritten(); };
  {
    SessionManager manager;
    manager.SetLocalController(0);
    GameProfile* profile = manager.GetProfile();
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->GetSaveQueue(), nullptr);
    m_simulation.SetLevelLoaded(true);
    // This only queues the save. No manager update runs before DestroyRules, so the file can exist
    // at EndGame only if DestroyRules itself writes the queue out first.
    ASSERT_TRUE(profile->GetSaveQueue()->QueueSlotSave("auto.sav", String("progress")));

    // Declared after the manager, which serves as its callbacks, so it is destroyed before it.
    RecordingSession session("s", &manager);
    ASSERT_NE(session.CreateRules(), nullptr);
    session.DestroyRules();
    EXPECT_EQ(session.GetRules(), nullptr);
    EXPECT_EQ(g_sessionEvents, (std::vector<std::string>{"end game, save written", "rules deleted"}));
    // The session's destructor still adds an event after this, which is why tests that read the
    // list clear it at their start.
    g_sessionEvents.clear();
  }
  // The probe reads the fixture through a pointer that dangles once this test is over.
  SessionTestRules::endGameProbe = nullptr;
  NetMessageFactory::DestroyRegistry();
}

TEST_F(SessionFixture, TheHostDealsTeamsInSlotOrderWhenASetupArrives) {
  // Only human and pending human slots advance the deal. In the second case slot 0 gets team 0,
  // the AI in slot 1 is passed over, and slot 2 gets team 1; had the AI counted, slot 2 would be
  // back on team 0.
  struct Case {
    const char* what;
    u8 singleTeam;
    u32 numTeams;
    std::vector<s32> types;
    std::vector<s32> teams;
  } cases[] = {
      {"four humans alternate", 0, 2, {kST_Human, kST_Human, kST_Human, kST_Human}, {0, 1, 0, 1}},
      {"pending humans count too, AI slots get none",
       0,
       2,
       {kST_Human, kST_ActiveAI, kST_PendingHuman, kST_Open},
       {0, -1, 1, -1}},
      {"one team holds everyone", 1, 1, {kST_Human, kST_Human, kST_Human, kST_Human}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SetupData incoming(4, 2);
    incoming.AllocateSlots();
    incoming.game->numPlayerSlots = 4;
    incoming.game->numTeams = c.numTeams;
    incoming.game->singleTeam = c.singleTeam;
    for (s32 i = 0; i < 4; ++i) incoming.SetSlotType(i, c.types[size_t(i)]);
    // Starts from the session's own description so that the network session accepts it and only
    // the setup differs.
    NetSessionInfo info(*session->GetNetSession()->GetInfo());
    ASSERT_TRUE(session->ApplySetup(&info, &incoming)) << c.what;
    EXPECT_EQ(Teams(), c.teams) << c.what;
  }
  NetSessionInfo online(*session->GetNetSession()->GetInfo());
  online.hostType = kHT_Public;
  EXPECT_FALSE(session->ApplySetup(&online, setup)) << "a description the network session refuses";
}

TEST_F(SessionFixture, AJoiningPlayerIsPendingAndTakesTheSmallerTeam) {
  // The last two cases have the same teams and differ only in host type, so the tie that normally
  // gives team 0 shows the party match rule. That case must stay last, because the changed host
  // type remains on the session.
  struct Case {
    const char* what;
    s32 hostType;
    std::vector<s32> teams;
    s32 expected;
  } cases[] = {
      {"two on team 0, one on team 1", kHT_None, {0, 0, 1, -1}, 1},
      {"one on each team", kHT_None, {0, 1, -1, -1}, 0},
      {"a party match always gives team 1", kHT_PartyMatch, {0, 1, -1, -1}, 1},
  };
  for (const Case& c : cases) {
    // The joiner is the first slot without a team: slot 3 when three teams are given, slot 2 when
    // two are.
    const s32 joiner = c.teams[2] < 0 ? 2 : 3;
    std::vector<s32> types = {kST_Human, kST_Human, kST_Human, kST_Human};
    types[size_t(joiner)] = kST_Open;
    Fill(types, c.teams);
    if (c.hostType != kHT_None) {
      NetSessionInfo info(*session->GetNetSession()->GetInfo());
      info.hostType = c.hostType;
      session->GetNetSession()->UpdateSessionInfo(info);
    }
    session->OnPeerRegistered(joiner);
    EXPECT_EQ(setup->GetSlotType(joiner), kST_PendingHuman) << c.what;
    EXPECT_EQ(setup->GetTeam(joiner), c.expected) << c.what;
  }
}

TEST_F(SessionFixture, AnAiNeverTakesSlotZero) {
  // Slot 0 is passed over even when open, so the third case has no place left and yields -1. An
  // empty kST_None slot is as good as an open one: the second case takes slot 2 ahead of the open
  // slot 3.
  struct Case {
    std::vector<s32> types;
    bool active;
    s32 slot;
  } cases[] = {
      {{kST_Open, kST_Open, kST_Open, kST_Open}, true, 1},
      {{kST_Human, kST_Human, kST_None, kST_Open}, false, 2},
      {{kST_Open, kST_Human, kST_Closed, kST_ActiveAI}, true, -1},
  };
  for (const Case& c : cases) {
    Fill(c.types, {});
    const s32 slot = session->AddAI(1, c.active);
    EXPECT_EQ(slot, c.slot);
    if (slot < 0) continue;
    EXPECT_EQ(setup->GetSlotType(slot), 3) << "reserved until the slot message arrives";
    EXPECT_EQ(setup->GetTeam(slot), 1) << "the team is assigned at once";
    Run(2);
    EXPECT_EQ(setup->GetSlotType(slot), c.active ? kST_ActiveAI : kST_PassiveAI);
  }
}

TEST_F(SessionFixture, GatheringSwapsSlotsOfATypeForwardFromTheStart) {
  // In the first case the human in slot 1 swaps with slot 0, then the one in slot 3 swaps with
  // slot 1, and start ends at 2, just past the gathered slots. Slots before start are left alone
  // and not counted, so the second case ends where it began.
  struct Case {
    std::vector<s32> types;
    s32 start;
    s32 type;
    std::vector<s32> after;
    s32 end;
  } cases[] = {
      {{kST_Open, kST_Human, kST_Open, kST_Human}, 0, kST_Human, {kST_Human, kST_Human, kST_Open, kST_Open}, 2},
      {{kST_Human, kST_Open, kST_Open, kST_Open}, 1, kST_Human, {kST_Human, kST_Open, kST_Open, kST_Open}, 1},
      {{kST_Open, kST_Open, kST_ActiveAI, kST_ActiveAI}, 1, kST_ActiveAI, {kST_Open, kST_ActiveAI, kST_ActiveAI, kST_Open}, 3},
  };
  for (const Case& c : cases) {
    Fill(c.types, {});
    // A copy, because the call moves its first argument forward.
    s32 start = c.start;
    session->GatherSlotsOfType(start, c.type);
    std::vector<s32> after;
    for (s32 i = 0; i < 4; ++i) after.push_back(setup->GetSlotType(i));
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(start, c.end);
  }
}

TEST_F(SessionFixture, AValidMapIsSearchedWithoutWrappingAround) {
  LevelRegistry* registry = LevelRegistry::Create();
  for (u32 i = 0; i < 3; ++i) registry->AddLevel(4096 + i, "map", "worlds/map", "");
  Fill({kST_Human, kST_Open, kST_Open, kST_Open}, {});
  setup->players[0]->ownedMaps.PushBack(4096);
  setup->players[0]->ownedMaps.PushBack(4098);
  // The indexes 0 to 2 stand for 4096, 4097 and 4098, of which slot 0 owns the first and last.
  // From index 1 the search passes over 4097, forward to 4098 or backward to 4096; index 3 is past
  // the end and gives 0.
  struct Case {
    s32 index;
    bool backward;
    u32 map;
  } cases[] = {{0, false, 4096}, {1, false, 4098}, {2, false, 4098}, {1, true, 4096},
               {2, true, 4098},  {3, false, 0}};
  for (const Case& c : cases) EXPECT_EQ(session->FindValidMap(c.index, c.backward), c.map) << c.index;
  // Leaves only 4096 owned, so a search that wrapped around from the last entry would find it.
  setup->players[0]->ownedMaps.SetCount(1);
  EXPECT_EQ(session->FindValidMap(2, false), 0u) << "the last entry, forward: only that entry is looked at";

  session->SetMap(4097, false);
  // The map change reaches the setup through updates, so it is read only after they have run.
  Run(2);
  EXPECT_EQ(setup->game->map, 0u) << "4097 is not owned; from its entry on nothing is";
  session->SetMap(4096, false);
  Run(2);
  EXPECT_EQ(setup->game->map, 4096u);
  session->SetMap(5000, false);
  Run(2);
  EXPECT_EQ(setup->game->map, 4096u) << "an unknown id changes nothing";
}

TEST(GameSession, TheMatchClockRunsWithoutHumanSlotsAndEndingNeedsANetworkSession) {
  GameSession session;
  session.BeginMatchClock();
  session.Update(0.5f);
  EXPECT_FLOAT_EQ(session.GetMatchTime(), 0.5f);
  session.EndMatch(1);
  session.ResetForLobby();
  EXPECT_EQ(session.matchRunning, 1) << "neither does anything without a network session";
}

TEST_F(SessionFixture, EndingAMatchRecordsItsTimeExceptInAParty) {
  StatStore::Get().ClearAll();
  session->BeginMatchClock();
  manager->Update(3.0f);
  session->EndMatch(0);
  const Any* time = StatStore::Select(StatStore::Get().Global(), Name::Intern("MatchTime"), -1);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(session->matchRunning, 0);

  // Removes the time recorded above, which would otherwise make the party check fail whatever the
  // second recording did.
  StatStore::Get().ClearAll();
  NetSessionInfo info(*session->GetNetSession()->GetInfo());
  info.hostType = kHT_Party;
  session->GetNetSession()->UpdateSessionInfo(info);
  // Called directly, since the match has already ended and ending it again would not isolate the
  // host type.
  session->RecordMatchTime(0);
  EXPECT_EQ(StatStore::Select(StatStore::Get().Global(), Name::Intern("MatchTime"), -1), nullptr);
}

TEST_F(SessionFixture, ResettingForTheLobbyKeepsOnlyConnectedHumans) {
  Fill({kST_Human, kST_Human, kST_ActiveAI, kST_Open}, {0, 1, 0, -1});
  // Set by hand so that the return to kReady is a visible change.
  session->GetNetSession()->state = NetSession::kMatchEnded;
  session->ResetForLobby();
  EXPECT_EQ(session->GetNetSession()->state, NetSession::kReady);
  EXPECT_EQ(Teams(), (std::vector<s32>{0, -1, -1, -1})) << "slot 1 has no connected peer";
  EXPECT_EQ(setup->GetSlotType(0), kST_Human);
  EXPECT_EQ(setup->GetSlotType(1), kST_None);
}

TEST_F(SessionFixture, TheHostLaunchesOnceEveryHumanIsReadyAndTheLaunchCarriesItsFlags) {
  Fill({kST_Human, kST_Open, kST_Open, kST_Open}, {0, -1, -1, -1});
  EXPECT_FALSE(session->StartGame()) << "slot 0 is not ready";
  setup->SetReady(0, 1);
  // Sets both launch bits, 0x100 and 0x4000, before starting, since the launch takes its flags
  // from the network session.
  session->GetNetSession()->flags |= 0x4100;
  ASSERT_TRUE(session->StartGame());
  Run(2);
  EXPECT_TRUE(session->backgroundChecksum) << "bit 0x100";
  EXPECT_TRUE(session->hostOnlyDelay) << "bit 0x4000";
  EXPECT_NE(session->GetInputGateway(), nullptr) << "the launch started the match";

  // Slot 0 was made ready above, so the refusal here comes from the ended state.
  session->GetNetSession()->state = NetSession::kMatchEnded;
  EXPECT_FALSE(session->StartGame());
  GameSession bare;
  EXPECT_FALSE(bare.StartGame());
}

namespace {

// Callbacks that make the game's setup record and note what reaches them.
class RecordingSessionCallbacks : public GameSessionCallbacks {
public:
  SetupData* CreateSetupData() override {
    events.push_back("setup made");
    return new WispSetupData;
  }
  void OnGamePaused(GameSession*) override { events.push_back("paused"); }
  void OnGameResumed(GameSession*) override { events.push_back("resumed"); }
  std::vector<std::string> events;
};

}  // namespace

TEST(GameSession, OpeningTheNetworkSessionMakesTheSetupThroughTheCallbacksAndCopiesTheGivenOne) {
  // Declared before the session, which keeps a pointer to it and must be destroyed first.
  RecordingSessionCallbacks callbacks;
  GameSession session(&callbacks);
  NetSessionInfo info;
  info.maxPlayers = 1;
  info.teamCount = 1;
  info.setupValue = 1;
  WispSetupData source;
  source.AllocateSlots();
  source.game->map = 4096;
  source.game->mission = 3;
  source.isDlcCampaign = 1;
  ASSERT_TRUE(session.OpenNetSession(&info, 0, &source));
  ASSERT_NE(session.GetNetSession(), nullptr);
  // The cast succeeds only if the session uses the object the callbacks made. Checking
  // isDlcCampaign then shows that the copy covers the derived class's field as well as the shared
  // game data.
  const WispSetupData* setup = dynamic_cast<const WispSetupData*>(session.GetSetup());
  ASSERT_NE(setup, nullptr) << "the callbacks' class";
  EXPECT_EQ(setup->game->map, 4096u);
  EXPECT_EQ(setup->game->mission, 3u);
  EXPECT_EQ(setup->isDlcCampaign, 1);
  session.OnPaused();
  session.OnResumed();
  EXPECT_EQ(callbacks.events, (std::vector<std::string>{"setup made", "paused", "resumed"}));
}
