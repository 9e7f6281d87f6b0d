// The front end's "setup", "session" and "profile" namespaces as scripts
// call them in a real Lua state: argument counts, fallbacks without a
// manager, session or profile, bad arguments, and what each asks of the
// session manager and the profile.
#include "game/session/session_script_library.h"

#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/input/game_options.h"
#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "audio/category_volume.h"
#include "core/text/language.h"
#include "core/text/name.h"
#include "game/session/game_profile.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"
#include "object/script/script_binding_table.h"
#include "render/scene/scene_graph.h"

namespace {

// Gives each test a fresh Lua state with the script namespaces in it. A test starts without a
// manager, which is itself a case the script functions must handle. MakeManager adds one, and
// HostReadyGame and PushJoinedSession then add a session to it, so both need MakeManager to have
// run.
class SessionScriptTest : public ::testing::Test {
public:
  void SetUp() override {
    RegisterNetMessageTypes();
    // The functions are entered in the binding tables first, before the namespaces are set up in
    // the new Lua state.
    RegisterSessionScriptFunctions();
    RegisterProfileScriptFunctions();
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptNamespaces(state);
    // The flash table is registered by its own call, apart from the other namespaces.
    RegisterScriptTable(state, g_flashScriptBindings);
  }
  void TearDown() override {
    // Closed before the manager goes, so that no script can call into a deleted one. Tests without
    // a manager delete a null pointer, which does nothing.
    lua_close(state);
    delete manager;
    // The volume setters made category records.
    CategoryVolume::DestroyAll();
    // Comes after the manager is deleted, so that its sessions are gone before the message types
    // are.
    NetMessageFactory::DestroyRegistry();
  }

  // A manager with a profile whose storage is off (nothing is written).
  void MakeManager(bool gameManager = false) {
    // Replaces the pointer without deleting the old manager. A test that needs a second one has to
    // delete the first itself, as the mode test does.
    manager = gameManager ? new WispSessionManager : new SessionManager;
    // Has to be set before SetLocalController, which makes the profile.
    manager->profileFlags = GameProfile::kInit_StorageOff;
    manager->maxPlayers = 4;
    manager->teamCount = 2;
    manager->SetLocalController(0);
  }
  // A ready single-machine session of `hostType` (0 or 1) as current.
  GameSession* HostReadyGame(s32 hostType = kHT_None, bool oneTeam = false) {
    // With `oneTeam` the game is sized for a single team.
    EXPECT_EQ(manager->CreateGame(hostType, oneTeam), 0u);
    // Stops as soon as there is a current session and gives up after three updates. The result is
    // then null, so callers check it. Frames of length zero are enough, because getting ready
    // takes updates and not time.
    for (int i = 0; i < 3 && manager->GetCurrentSession() == nullptr; ++i) manager->Update(0.0f);
    return manager->GetCurrentSession();
  }
  // A session pushed by hand in network state 5 (joined).
  GameSession* PushJoinedSession(s32 hostType) {
    GameSession* session = new WispSession(manager);
    // The table owns the session; the pointer returned is only for looking at it and changing it.
    manager->GetSessionTable()->AddSession(session);
    NetSessionInfo info;
    info.hostType = hostType;
    info.maxPlayers = 4;
    info.teamCount = 2;
    EXPECT_TRUE(session->OpenNetSession(&info, 0));
    session->GetNetSession()->UpdateSessionInfo(info);
    // Skips the handshake: with this state written the manager takes the session as current
    // without a single update.
    session->GetNetSession()->state = NetSession::kReady;
    return session;
  }

  // Runs `chunk` and gives its results as text: "<n>" then each result
  // (true/false, numbers as %.17g, texts, "nil"), or "error: ...".
  std::string Run(const std::string& chunk) {
    // Results are counted from this height, and both ways out restore it, so one chunk leaves
    // nothing on the stack for the next.
    const int top = lua_gettop(state);
    // The chunk is only called if it loaded. Either failure leaves one message on top of the
    // stack, so syntax and runtime errors are reported alike.
    if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
      std::string error = std::string("error: ") + lua_tostring(state, -1);
      lua_settop(state, top);
      return error;
    }
    // The count keeps a function that returns nothing apart from one that returns nil: "<0>"
    // against "<1> nil".
    std::string out = "<" + std::to_string(lua_gettop(state) - top) + ">";
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      out += " ";
      // Checks the real type of each value. lua_isnumber and lua_isstring also accept values that
      // can be converted, so a text of digits would pass as a number.
      if (lua_isboolean(state, i)) {
        out += lua_toboolean(state, i) ? "true" : "false";
      } else if (lua_type(state, i) == LUA_TNUMBER) {
        char text[40];
        // Seventeen digits tell any two doubles apart, but they print 0.3 as 0.29999999999999999.
        // Tests with such values therefore compare inside Lua, while 0.5 and 0.25 are exact and
        // print as written.
        std::snprintf(text, sizeof(text), "%.17g", lua_tonumber(state, i));
        out += text;
      } else if (lua_type(state, i) == LUA_TSTRING) {
        out += lua_tostring(state, i);
      } else {
        out += lua_typename(state, lua_type(state, i));
      }
    }
    // Popped only now, because the texts read above belong to Lua and may be freed once they are
    // off the stack.
    lua_settop(state, top);
    return out;
  }

  lua_State* state = nullptr;
  // Owned by the fixture and deleted in TearDown. Null means that the test runs without a manager.
  SessionManager* manager = nullptr;
};

// A chunk and the exact text that Run must give for it, count included.
struct ScriptCase {
  const char* chunk;
  const char* result;
};

void ExpectScriptCases(SessionScriptTest& test, std::string (SessionScriptTest::*run)(const std::string&),
                       const std::vector<ScriptCase>& cases) {
  // The cases share one Lua state and one manager and run in order, so a case sees what earlier
  // ones changed. The chunk is printed on failure, as the line number would be the same for all.
  for (const ScriptCase& c : cases) EXPECT_EQ((test.*run)(c.chunk), c.result) << c.chunk;
}

// Reads the binding table and not the Lua namespace, because pairs walks a Lua table in no fixed
// order and the order is part of what is checked.
std::vector<std::string> StoredNames(const ScriptBindingTable& table) {
  std::vector<std::string> names;
  for (u32 i = 0; i < table.EntryCount(); ++i) names.push_back(table.entries[i].name);
  return names;
}

}  // namespace

TEST_F(SessionScriptTest, EveryEntryIsRegisteredInOrderWithinItsTablesRoom) {
  const std::vector<std::string> setup = {
      "reset", "setActiveSession", "stopMatch", "createGame", "hostGame", "findGames", "mutateType",
      "setJoinType", "setMode", "getMode", "setPermissions", "getPermissions", "isFinding", "getNumGames",
      "getGameID", "getGameName", "setMapFile", "setMissionFile", "setMap", "IsMapValid", "setMission",
      "getCurrentMap", "getNumberOfMaps", "getMapIDAtIndex", "getMapName", "getMapDescription", "joinGame",
      "isHost", "invitePlayer", "viewInvites", "getHostType", "getJoinStatus", "hasLaunched", "amIReady",
      "getHandshakeError", "getCreationError", "getMatchState", "getMatchError", "getNetworkErrorString",
      "startGame", "endGame", "requestTeam", "setTeam", "setMute", "getMyPlayerID", "getNumPlayers",
      "getNumHumansOnTeam", "getMaxPlayers", "getPlayerName", "getPlayerTeam", "getMuted", "getTalking", "addAI",
      "GetAIDifficulty", "SetAIDifficulty", "getHuman", "getRequestedTeam", "getSkill", "getTeam", "addTeam",
      "IsStrictNAT", "GetSyncTracing", "ToggleSyncTracing"};
  const std::vector<std::string> session = {
      "showSystemCard", "kick", "applyStall", "Pause", "Quit", "Surrender", "CanKick", "IsGameActive",
      "IsConnected", "GetPrevNeighbor", "GetNextNeighbor", "GetNetworkLinkActive", "IsVoiceAllowed", "GetPing"};
  const std::vector<std::string> profile = {
      "SaveOptions", "ResetOptions", "SetCameraRotationSensitivity", "GetCameraRotationSensitivity",
      "SetCameraMoveSensitivity", "GetCameraMoveSensitivity", "IsGoreEnabled", "EnableGore", "SetGamma",
      "GetGamma", "SetVoiceVolume", "SetMusicVolume", "SetFXVolume", "GetVoiceVolume", "GetMusicVolume",
      "GetFXVolume", "InvertCameraX", "InvertCameraY", "GetCameraInvertX", "GetCameraInvertY",
      "IsSaveDeviceSelected", "SelectDevice", "HasSave", "HasDLCSave", "GetLastSaveDate", "IsSaveCorrupted",
      "DeleteCorruptedSave", "GetNumChapters", "GetChapterFileName", "GetChapterTitle", "GetChapterTimePlayed",
      "EnableProfanity", "IsProfanityEnabled", "EnableSubtitles", "IsSubtitlesEnabled", "EnableGameHints",
      "IsGameHintsEnabled", "SetLanguage", "SetForceEnglishVoice", "ApplyLanguage", "GetCurrentLanguage",
      "GetForceEnglishVoice", "SetDifficultyLevel", "GetDifficultyLevel", "IsSignedIn", "IsPlayPermitted",
      "ShowParty", "GetPartySize", "InviteParty", "GetAsyncInit"};
  // Whole lists are compared, so a missing, surplus or swapped name fails. The 63 names here fit
  // in the 70 places checked next; the session table uses 14 of 50.
  EXPECT_EQ(StoredNames(g_setupScriptBindings), setup);
  EXPECT_EQ(g_setupScriptBindings.capacity, 70u);
  EXPECT_EQ(StoredNames(g_sessionScriptBindings), session);
  EXPECT_EQ(g_sessionScriptBindings.capacity, 50u);
  // The application adds "IsSysUIActive" for 51 of 60.
  std::vector<std::string> stored = StoredNames(g_profileScriptBindings);
  // Cuts off whatever was added after the expected names, so the check holds with or without the
  // application's entry. The minimum keeps resize from padding a list that is too short with empty
  // names.
  stored.resize(std::min(stored.size(), profile.size()));
  EXPECT_EQ(stored, profile);
  EXPECT_FALSE(g_profileScriptBindings.Overflowed());

  for (const char* entry : {"app.IsSystemUIActive", "app.ToggleDebugUI", "app.HideDebugUI", "debug.PrintStackTrace",
                            "debug.PrintLocalVariables", "debug.DumpBulletFrame", "game.LoadSaveGame",
                            "game.WriteSaveGame", "game.LoadAutoSave", "game.WriteAutoSave",
                            "game.RestoreLastCheckpoint", "game.RequestCheckpointLoad", "game.RecordCheckpoint",
                            "game.GetDevBuild", "game.GetDebugBuild", "flash.videoEnableLoadBalancedIO"}) {
    // A missing function would give "nil" and a missing namespace an error text, so both fail and
    // show the entry's name.
    EXPECT_EQ(Run(std::string("return type(") + entry + ")"), "<1> function") << entry;
  }
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return app.IsSystemUIActive()", "<1> false"},
                     {"return app.ToggleDebugUI(1, 2)", "<0>"},
                     {"return game.GetDevBuild()", "<1> false"},
                     {"return game.RecordCheckpoint()", "<0>"}});
}

// MakeManager is not called, so each function has to answer on its own. The answers differ by
// function: a neighbour query gives back the slot it was asked about, a player or team query gives
// -1, and GetGamma returns no value at all.
TEST_F(SessionScriptTest, WithoutAManagerQueriesGiveTheirFallbacks) {
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return setup.getHostType()", "<1> 0"},
                     {"return setup.getMyPlayerID()", "<1> -1"},
                     {"return setup.getPlayerTeam(0)", "<1> -1"},
                     {"return setup.IsMapValid(3)", "<1> true"},
                     {"return setup.isHost()", "<1> false"},
                     {"return setup.getCreationError()", "<1> 0"},
                     {"return session.GetPrevNeighbor(3)", "<1> 3"},
                     {"return session.IsGameActive()", "<1> false"},
                     {"return profile.GetGamma()", "<0>"},
                     {"return profile.HasSave(0)", "<1> false"},
                     {"return profile.IsSignedIn(0)", "<1> false"},
                     {"return profile.GetLastSaveDate(0)", "<1> "},
                     {"return profile.IsSaveDeviceSelected()", "<1> false"}});
}

TEST_F(SessionScriptTest, AWrongArgumentCountReturnsNothing) {
  MakeManager();
  // Manager, profile and ready session are all in place, so an empty result below comes from the
  // argument count and not from a missing object.
  ASSERT_NE(HostReadyGame(), nullptr);
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return setup.getMyPlayerID(1)", "<0>"},
                     {"return setup.createGame()", "<0>"},
                     {"return setup.hostGame(0)", "<0>"},
                     {"return setup.getPlayerTeam()", "<0>"},
                     {"return setup.getMuted()", "<0>"},
                     {"return setup.getNumberOfMaps(1)", "<0>"},
                     {"return session.GetPing()", "<0>"},
                     {"return session.applyStall(1, 2)", "<0>"},
                     {"return profile.HasSave()", "<0>"},
                     {"return profile.HasSave(0, 1)", "<0>"},
                     {"return profile.IsSignedIn(0, 1, 2)", "<0>"},
                     {"return profile.GetGamma(1)", "<0>"},
                     {"return profile.IsPlayPermitted()", "<0>"}});
  // "setMap" takes one or two arguments; with three the map stays.
  EXPECT_EQ(Run("setup.setMap(4096, false, 3) return setup.getCurrentMap()"), "<1> 0");
}

TEST_F(SessionScriptTest, BadArgumentsOfEveryKindNeitherCrashNorRaise) {
  // The sweep leaves out reset and Quit, because either would take the current session away
  // halfway through, at a point that pairs does not fix. Each bad value is built as a list of
  // three, and unpack gets its end as a number, so even nil is passed as exactly one, two or three
  // arguments.
  MakeManager();
  // Calls every entry of the three namespaces with one, two and three of
  // each kind of bad value, first with a current session, then without.
  const char* sweep = R"(
    local bad = { 'nil', '"x"', '{}', '1e300', '-1e300', '0/0', '-1', '2^31', '4294967296' }
    local failures = {}
    for _, space in ipairs({ 'setup', 'session', 'profile' }) do
      for name, f in pairs(_G[space]) do
        if name ~= 'reset' and name ~= 'Quit' then
          for _, v in ipairs(bad) do
            local args = loadstring('return ' .. v .. ', ' .. v .. ', ' .. v)
            for n = 1, 3 do
              local ok, err = pcall(f, select(1, unpack({ args() }, 1, n)))
              if not ok then failures[#failures + 1] = space .. '.' .. name .. ': ' .. tostring(err) end
            end
          end
        end
      end
    end
    return #failures, failures[1]
  )";
  ASSERT_NE(HostReadyGame(), nullptr);
  // The sweep returns the number of raised errors and the text of the first, so a failure names
  // the function to look at.
  EXPECT_EQ(Run(sweep), "<2> 0 nil");
  // The two functions left out now run on purpose to take the session away. Join status 0 confirms
  // that it is gone before the sweep is repeated.
  EXPECT_EQ(Run("session.Quit() setup.reset() return setup.getJoinStatus()"), "<1> 0");
  EXPECT_EQ(Run(sweep), "<2> 0 nil");
  // The sweep has also called applyStall with values such as 1e300, and the stall left behind must
  // still be within the limit.
  EXPECT_LE(manager->frameSleepMs, kMaxFrameStallMs);
}

TEST_F(SessionScriptTest, CreatingAGameFromAScriptAndRefusingWhileOneRuns) {
  MakeManager(true);
  // Host type 3 cannot be created. The refusal is returned and also kept, so that getCreationError
  // can give it later.
  EXPECT_EQ(Run("return setup.createGame(3)"), "<1> 5");
  EXPECT_EQ(Run("return setup.getCreationError()"), "<1> 5");
  EXPECT_EQ(Run("return setup.createGame(0)"), "<1> 0");
  for (int i = 0; i < 3; ++i) manager->Update(0.0f);
  ASSERT_NE(manager->GetCurrentSession(), nullptr);
  // Read together after the updates: host type 0 for a single machine, join status 5 for ready,
  // and the local player in slot 0.
  EXPECT_EQ(Run("return setup.getMatchState(), setup.getHostType(), setup.getJoinStatus(), setup.getMyPlayerID()"),
            "<4> 1 0 5 0");
  WispRules::GetStaticType();
  // Creating the rules is what makes a ready session count as a running game. Until then
  // createGame was not refused for that reason.
  ASSERT_NE(manager->GetCurrentSession()->CreateRules(), nullptr);
  // Remembered so that the refused calls below can be shown to have added no session.
  const s32 highest = manager->GetSessionTable()->GetHighestSlot();
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return setup.createGame(0)", "<1> 2"},
                     {"return setup.hostGame(1, false)", "<1> 2"},
                     {"return setup.joinGame(0)", "<1> 2"},
                     {"return setup.findGames(1)", "<1> false"},
                     {"return session.IsGameActive()", "<1> true"},
                     {"return session.CanKick()", "<1> false"}});
  EXPECT_EQ(manager->GetSessionTable()->GetHighestSlot(), highest);
  // Without rules no game is running any more. The 2 that joinGame gives next is the same code as
  // before, but now for lack of a finder.
  manager->GetCurrentSession()->DestroyRules();
  EXPECT_EQ(Run("return setup.joinGame(0)"), "<1> 2") << "no finder";
}

TEST_F(SessionScriptTest, TheModeFollowsTheHostType) {
  struct Case {
    s32 hostType;
    const char* mode;
  };
  // Only the host type differs between the cases: single machine, LAN and private give mode 1, the
  // two party types 2, and public 0. kHT_NUM is no real type and shows the fallback to 0.
  for (const Case& c : {Case{kHT_None, "<1> 1"}, Case{kHT_LAN, "<1> 1"}, Case{kHT_Private, "<1> 1"},
                        Case{kHT_Public, "<1> 0"}, Case{kHT_Party, "<1> 2"}, Case{kHT_PartyMatch, "<1> 2"},
                        Case{kHT_NUM, "<1> 0"}}) {
    MakeManager();
    PushJoinedSession(c.hostType);
    EXPECT_EQ(Run("return setup.getMode()"), c.mode) << c.hostType;
    // Deleted and set to null in every round, since MakeManager overwrites the pointer and
    // TearDown deletes whatever it still holds.
    delete manager;
    manager = nullptr;
  }
  MakeManager();
  // LAN gave mode 1 in the cases above with two teams, so the 0 here comes from the single team.
  ASSERT_NE(HostReadyGame(kHT_LAN, true), nullptr);
  EXPECT_EQ(Run("return setup.getMode()"), "<1> 0") << "a single-team game";
}

TEST_F(SessionScriptTest, SlotsTeamsAndNeighbours) {
  MakeManager();
  GameSession* session = PushJoinedSession(kHT_None);
  SetupData* setup = session->GetSetup();
  ASSERT_NE(setup, nullptr);
  ASSERT_EQ(setup->GetPlayerCount(), 4u);
  // Type 5 makes a slot human. Slots 0 and 2 are human and 1 and 3 are not, so every neighbour
  // search has a slot to pass over.
  setup->SetSlotType(0, 5);
  setup->SetSlotType(2, 5);
  setup->SetTeam(2, 1);
  // Neighbours are human slots, and the search wraps around. Going up from 0 it passes 1 and finds
  // 2; going up from 2 it passes 3 and comes back to 0. The starting slot need not be human
  // itself: down from 1 gives 0. Slot numbers outside the four players give team -1.
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return session.GetPrevNeighbor(0)", "<1> 2"},
                     {"return session.GetNextNeighbor(0)", "<1> 2"},
                     {"return session.GetNextNeighbor(2)", "<1> 0"},
                     {"return session.GetPrevNeighbor(1)", "<1> 0"},
                     {"return setup.getPlayerTeam(-1)", "<1> -1"},
                     {"return setup.getPlayerTeam(2)", "<1> 1"},
                     {"return setup.getTeam(2)", "<1> 1"},
                     {"return setup.getPlayerTeam(99)", "<1> -1"},
                     {"return setup.getRequestedTeam(-1)", "<1> -1"},
                     {"return setup.getHuman(2), setup.getHuman(1)", "<2> true false"},
                     {"return setup.getNumPlayers(), setup.getMaxPlayers()", "<2> 2 4"},
                     {"return setup.getNumHumansOnTeam(1)", "<1> 1"}});
  // Type 1 is not human, which leaves slot 0 alone. The search then ends where it began and gives
  // the slot itself, not -1.
  setup->SetSlotType(2, 1);
  EXPECT_EQ(Run("return session.GetPrevNeighbor(0), session.GetNextNeighbor(0)"), "<2> 0 0") << "a lone human";
}

TEST_F(SessionScriptTest, ConstantAnswers) {
  MakeManager();
  ASSERT_NE(HostReadyGame(), nullptr);
  // The last two cases belong together: the first reads sync tracing as off, the second switches
  // it and reads it again. The two spaces in the chapter case are meant, since an empty title
  // prints only the separator in front of it.
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return setup.getSkill(0)", "<1> 0"},
                     {"return setup.addTeam()", "<1> 0"},
                     {"return setup.getMuted(0), setup.getTalking(0)", "<2> false false"},
                     {"return setup.invitePlayer()", "<1> false"},
                     {"return setup.viewInvites()", "<0>"},
                     {"return setup.setMute(0, true)", "<0>"},
                     {"return setup.getNetworkErrorString(0)", "<1> <missing system linecode>"},
                     {"return session.GetNetworkLinkActive(), session.IsVoiceAllowed()", "<2> false false"},
                     {"return session.GetPing(0)", "<1> -1"},
                     {"return profile.GetCameraRotationSensitivity(), profile.GetCameraMoveSensitivity()",
                      "<2> 1 1"},
                     {"return profile.IsGoreEnabled(), profile.IsSubtitlesEnabled()", "<2> true true"},
                     {"return profile.GetCameraInvertX(), profile.GetForceEnglishVoice()", "<2> false false"},
                     {"return profile.GetNumChapters(), profile.GetPartySize()", "<2> 0 0"},
                     {"return profile.GetDifficultyLevel()", "<1> Normal"},
                     {"return profile.IsSaveCorrupted(), profile.IsPlayPermitted(0)", "<2> false false"},
                     {"return profile.GetChapterTitle(1), profile.GetChapterTimePlayed(1)", "<2>  0"},
                     {"return profile.GetAsyncInit()", "<1> false"},
                     {"return setup.GetSyncTracing()", "<1> false"},
                     {"setup.ToggleSyncTracing() return setup.GetSyncTracing()", "<1> true"}});
}

TEST_F(SessionScriptTest, AppliedStallIsHeldToOneSecond) {
  MakeManager();
  struct Case {
    const char* value;
    u32 sleepMs;
  };
  // Negative values, NaN and text all become 0. Large values are cut to 1000, and 1000.9 ends
  // there as well.
  for (const Case& c : {Case{"250", 250}, Case{"-5", 0}, Case{"1e12", 1000}, Case{"-1e300", 0}, Case{"0/0", 0},
                        Case{"'x'", 0}, Case{"1000.9", 1000}}) {
    // None of the expected results is 77, so a call that leaves the old value alone is caught.
    manager->frameSleepMs = 77;
    Run(std::string("session.applyStall(") + c.value + ")");
    EXPECT_EQ(manager->frameSleepMs, c.sleepMs) << c.value;
  }
}

TEST_F(SessionScriptTest, VolumeAndGammaChangeTheCurrentOptionsOnly) {
  TestAudio audio({});
  MakeManager();
  GameProfile* profile = manager->GetProfile();
  // A copy taken before the setters run, so that the old values are still there to compare with at
  // the end.
  const GameOptions applied = profile->GetAppliedOptions();
  // The third case passes one argument too many and must leave the 0.3 of the case before it. The
  // comparisons with 0.3 and 0.1 are exact, so the options have to keep these numbers as doubles;
  // a float would come back as roughly 0.30000001 and fail.
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"profile.SetFXVolume(0.5) return profile.GetFXVolume()", "<1> 0.5"},
                     {"profile.SetGamma(0.3) return profile.GetGamma() == 0.3", "<1> true"},
                     {"profile.SetGamma(0.7, 1) return profile.GetGamma() == 0.3", "<1> true"},
                     {"profile.SetVoiceVolume(0.1) return profile.GetVoiceVolume() == 0.1", "<1> true"},
                     {"profile.SetMusicVolume(0.25) return profile.GetMusicVolume()", "<1> 0.25"}});
  // One effects setting drives two audio categories, so both must have followed it.
  for (const char* category : {"FX", "UI"}) {
    CategoryVolume* volume = CategoryVolume::Find(Name::Intern(category));
    ASSERT_NE(volume, nullptr) << category;
    EXPECT_FLOAT_EQ(volume->GetVolume(), 0.5f) << category;
  }
  EXPECT_FLOAT_EQ(CategoryVolume::Find(Name::Intern("music"))->GetVolume(), 0.25f);
  EXPECT_EQ(profile->GetAppliedOptions().FXVolume, applied.FXVolume) << "nothing applied or saved";
  EXPECT_EQ(profile->GetAppliedOptions().Brightness, applied.Brightness);
  // Resetting puts the current options back to the values of a newly made GameOptions.
  Run("profile.ResetOptions()");
  EXPECT_EQ(profile->GetCurrentOptions().FXVolume, GameOptions().FXVolume);
  // Done here as well as in TearDown, which only runs after this test's locals, and with them
  // `audio`, are gone.
  CategoryVolume::DestroyAll();
}

TEST_F(SessionScriptTest, SignInSavesAndLanguage) {
  MakeManager();
  const char* oldTz = std::getenv("TZ");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  // The save date is written in local time. Under UTC time 0 is midnight on 1 January 1970, so the
  // expected text is the same on every machine.
  setenv("TZ", "UTC", 1);
  // Makes the C library read the changed TZ.
  tzset();
  // IsSignedIn takes an optional second argument, which may be nil, and answers false for an index
  // such as -1. A save that does not exist is dated as time 0 and raises no error.
  ExpectScriptCases(*this, &SessionScriptTest::Run,
                    {{"return profile.IsSignedIn(1, true)", "<1> true"},
                     {"return profile.IsSignedIn(0, nil)", "<1> true"},
                     {"return profile.IsSignedIn(2)", "<1> false"},
                     {"return profile.IsSignedIn(-1)", "<1> false"},
                     {"return profile.IsSaveDeviceSelected()", "<1> false"},
                     {"return profile.HasSave(987654)", "<1> false"},
                     {"return profile.GetLastSaveDate(987654)", "<1> 01//01//1970 12:00:00 AM"}});
  // An unset TZ is not the same as an empty one, so a variable that was not there before is
  // removed again.
  if (oldTz != nullptr)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  // Scripts are given the language as the name of its enum value, so the enum has to be registered
  // first.
  Language::RegisterEnum();
  // The language is global, so the old one is put back at the end.
  const u32 before = Language::GetCurrent();
  Language::SetCurrent(3);
  EXPECT_EQ(Run("return profile.GetCurrentLanguage()"), "<1> kLANG_deDE");
  // With no language set the getter has to find one itself. It falls back to English and stores
  // the result, which is why IsSet is true afterwards.
  Language::SetCurrent(Language::kUnset);
  EXPECT_EQ(Run("return profile.GetCurrentLanguage()"), "<1> kLANG_enUS") << "read from the (missing) file";
  EXPECT_TRUE(Language::IsSet());
  Language::SetCurrent(before);
}

// A plain TEST without the fixture, because the conversion is a free function that needs neither a
// Lua state nor a manager.
TEST(SessionScriptNumbers, NumbersBecome32BitIntegersByTruncationWithoutOverflow) {
  struct Case {
    double value;
    s32 result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The results are what is left when the number is cut to a whole one, held to the signed 64-bit
  // range and reduced to its low 32 bits. 4294967301 is 2^32 + 5 and gives 5; 2^31 gives
  // INT32_MIN. 1e300 stops at the largest 64-bit value, whose low bits are all ones, so -1; -1e300
  // stops at the smallest, whose low bits are zero.
  for (const Case& c : {Case{1.9, 1}, Case{-1.9, -1}, Case{nan, 0}, Case{-1.0, -1}, Case{4294967295.0, -1},
                        Case{4294967301.0, 5}, Case{2147483648.0, INT32_MIN}, Case{1e300, -1}, Case{-1e300, 0},
                        Case{std::numeric_limits<double>::infinity(), -1}}) {
    EXPECT_EQ(ScriptNumberToInt32(c.value), c.result) << c.value;
  }
  // Read as unsigned, -1 is 4294967295, so a script may write either number for the same 32-bit
  // value.
  EXPECT_EQ(static_cast<u32>(ScriptNumberToInt32(-1.0)), 4294967295u);
}
