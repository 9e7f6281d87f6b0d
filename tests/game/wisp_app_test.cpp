// The game application: its start-up steps, the splash sequence, the
// background requests, the session manager made by class name, starting
// games, level changes and popups.
#include "game/session/level_registry.h"
#include "game/wisp_app.h"
#include "game/wisp_front_end_host.h"
#include "net/session/net_profile.h"
#include "ui/screens/front_end.h"

#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"
#include "ui/screens/ingame_gui.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/input_devices.h"
#include "audio/category_volume.h"
#include "audio/audio_system.h"
#include "tools/kwsound/kwsound.h"
#include "core/text/language.h"
#include "core/time/timer.h"
#include "game/game_app.h"
#include "object/entity/domain.h"
#include "object/simulation/simulation_manager.h"
#include "render/scene/scene_graph.h"
#include "game/popup_done_message.h"
#include "game/session/game_profile.h"
#include "game/session/save_files.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "game/splash_sequence.h"
#include "net/lobby/lobby_messages.h"
#include "net/lockstep/input_gateway.h"
#include "net/messages/net_message.h"
#include "object/entity/message.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/loose/compiled_header.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/game/session/temporary_user_folder.h"
#include "tests/support/log_capture.h"
#include "ui/screens/loading_monitor.h"
#include "ui/screens/popup_screen.h"
#include "world/level/level_data.h"

namespace {

// ---------------------------------------------------------------------------
// Splash sequence

// Splash hooks that advance a manual clock by a tenth of a second per
// resource service and record what was drawn and done.
class RecordingSplashHooks : public SplashHooks {
public:
  explicit RecordingSplashHooks(ManualClock& clock) : m_clock(clock) {}
  // One DrawLogo call. The logo number is the index into the array given to RunSplashSequence, so
  // it still counts logos that were skipped.
  struct Frame {
    u32 logo;
    f32 u0;
    f32 u1;
    f32 alpha;
  };
  bool IsRunning() override { return running; }
  // Three events are one whole iteration (draw, service, pump), so the loss shows up exactly
  // between the first and the second. The restore adds a fourth event and clears the flag, which
  // ends the loss.
  bool IsDeviceLost() override { return lostOnce && events.size() == 3; }
  void RestoreDevice() override {
    lostOnce = false;
    events.push_back("restore");
  }
  bool BeginFrame() override { return canBegin; }
  void DrawLogo(u32 logo, f32 u0, f32 u1, f32 alpha) override {
    frames.push_back({logo, u0, u1, alpha});
    events.push_back("draw");
  }
  // The clock moves here and nowhere else in the hooks, so an iteration lasts 0.1 seconds whether
  // or not it drew anything. The frame counts in the tests below rest on this.
  void ServiceResources() override {
    events.push_back("service");
    m_clock.Advance(0.1);
  }
  void Pump() override { events.push_back("pump"); }

  bool running = true;
  bool lostOnce = false;
  bool canBegin = true;
  std::vector<Frame> frames;
  std::vector<std::string> events;

private:
  ManualClock& m_clock;
};

class SplashSequenceTest : public testing::Test {
protected:
  // The old tick length is read before it is replaced, so that TearDown can put it back. At 3 GHz
  // the tests can turn raw counter differences into seconds by dividing by 3000000000.
  void SetUp() override {
    m_secondsPerTick = CpuClock::SecondsPerTick();
    CpuClock::SetSource(&m_clock);
    CpuClock::SetSecondsPerTick(1.0 / 3000000000.0);
  }
  // The clock source points at a member of this fixture, so it must be cleared before the fixture
  // goes, or later tests would read a dead object.
  void TearDown() override {
    CpuClock::SetSource(nullptr);
    CpuClock::SetSecondsPerTick(m_secondsPerTick);
  }
  ManualClock m_clock;
  f64 m_secondsPerTick = 0.0;
};

TEST_F(SplashSequenceTest, ALogoFadesInOverAQuarterSecondAndOutFrom265ToBlackAt29) {
  // Both fades last 0.25 seconds. At 0.125 the fade-in is at 0.125 / 0.25 = 0.5; at 2.775 the
  // fade-out has (2.9 - 2.775) / 0.25 = 0.5 left. The row at 3.0 checks that alpha stays at 0
  // instead of going negative.
  struct Case {
    f32 t;
    f32 alpha;
  } cases[] = {{0.0f, 0.0f},   {0.125f, 0.5f}, {0.25f, 1.0f}, {1.5f, 1.0f},
               {2.65f, 1.0f},  {2.775f, 0.5f}, {2.9f, 0.0f},  {3.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_NEAR(SplashAlpha(c.t), c.alpha, 1e-5f) << c.t;
}

TEST_F(SplashSequenceTest, TheUInsetCropsAWideLogoToTheScreensAspect) {
  // The inset is half of the width that does not fit. The screen's aspect 1.333 over the logo's
  // 1.778 leaves 0.75 of the logo visible, so (1 - 0.75) / 2 = 0.125 is cut from each side.
  EXPECT_NEAR(SplashUInset(1600.0f, 900.0f, 1024.0f, 768.0f), 0.125f, 1e-6f);
  EXPECT_EQ(SplashUInset(1280.0f, 720.0f, 1280.0f, 720.0f), 0.0f);
  // Here the ratio is 1.778 / 1.333 = 1.333, and (1 - 1.333) / 2 is about -0.167: the drawn range
  // reaches past both edges of the texture.
  EXPECT_LT(SplashUInset(1024.0f, 768.0f, 1280.0f, 720.0f), 0.0f) << "a narrow logo is widened";
  // A logo without a size has no aspect to divide by, so the inset falls back to 0.
  EXPECT_EQ(SplashUInset(0.0f, 0.0f, 1280.0f, 720.0f), 0.0f);
}

TEST_F(SplashSequenceTest, EachLoadedLogoShowsForThreeSecondsAndMissingOnesAreSkipped) {
  SplashLogo logos[3];
  logos[0] = {true, 1600.0f, 900.0f};
  // The unloaded logo sits between two loaded ones, so the test also shows that the sequence goes
  // on after a gap.
  logos[1] = {false, 0.0f, 0.0f};
  logos[2] = {true, 1280.0f, 720.0f};
  RecordingSplashHooks hooks(m_clock);
  const u64 start = m_clock.TimeStampCounter();
  RunSplashSequence(logos, 3, 1024.0f, 768.0f, hooks);

  // Frames at t = 0, 0.1, ... 3.0 for each shown logo; the logo that did
  // not load costs no time at all.
  std::vector<u32> perLogo(3, 0);
  for (const RecordingSplashHooks::Frame& f : hooks.frames) ++perLogo[f.logo];
  EXPECT_EQ(perLogo[0], 31u);
  EXPECT_EQ(perLogo[1], 0u);
  EXPECT_EQ(perLogo[2], 31u);
  const f64 seconds = f64(m_clock.TimeStampCounter() - start) / 3000000000.0;
  // The frame at t = 3.0 is still drawn and serviced, so a logo takes 31 x 0.1 = 3.1 seconds, and
  // two take 6.2 instead of 6.0.
  EXPECT_NEAR(seconds, 6.2, 1e-6);
  ASSERT_FALSE(hooks.frames.empty());
  EXPECT_EQ(hooks.frames.front().alpha, 0.0f);
  EXPECT_NEAR(hooks.frames.front().u0, 0.125f, 1e-6f);
  // The right edge mirrors the left: 1 - 0.125 = 0.875.
  EXPECT_NEAR(hooks.frames.front().u1, 0.875f, 1e-6f);
  // Frame n is drawn at t = n x 0.1, so frame 10 lies at 1.0 between the fades and frame 30 at
  // 3.0, after the fade-out.
  EXPECT_NEAR(hooks.frames[10].alpha, 1.0f, 1e-6f);
  EXPECT_NEAR(hooks.frames[30].alpha, 0.0f, 1e-6f);
  // Every iteration services the resources, then pumps.
  ASSERT_GE(hooks.events.size(), 3u);
  EXPECT_EQ(hooks.events[0], "draw");
  EXPECT_EQ(hooks.events[1], "service");
  EXPECT_EQ(hooks.events[2], "pump");
}

TEST_F(SplashSequenceTest, WithoutAFrameOrAWindowNothingIsDrawnButLoadingGoesOn) {
  SplashLogo logo = {true, 1280.0f, 720.0f};
  RecordingSplashHooks noFrame(m_clock);
  noFrame.canBegin = false;
  RunSplashSequence(&logo, 1, 1280.0f, 720.0f, noFrame);
  EXPECT_TRUE(noFrame.frames.empty());
  // The same 31 iterations run as with drawing, but each leaves two events, service and pump,
  // because DrawLogo is not called when BeginFrame fails.
  EXPECT_EQ(noFrame.events.size(), 31u * 2u) << "resources and messages still serviced";

  RecordingSplashHooks stopped(m_clock);
  stopped.running = false;
  RunSplashSequence(&logo, 1, 1280.0f, 720.0f, stopped);
  // IsRunning is asked before any work is done, so a closed window gives not even one service or
  // pump.
  EXPECT_TRUE(stopped.events.empty());
}

TEST_F(SplashSequenceTest, ALostDeviceIsRestoredAndTheLogoShowsAFullThreeSecondsAgain) {
  SplashLogo logo = {true, 1280.0f, 720.0f};
  RecordingSplashHooks hooks(m_clock);
  hooks.lostOnce = true;  // lost once the first iteration is done
  RunSplashSequence(&logo, 1, 1280.0f, 720.0f, hooks);
  ASSERT_GE(hooks.events.size(), 6u);
  // Events 0 to 2 are the first iteration. The restore is followed by a pump with no resource
  // service between them, so the clock does not advance during it.
  EXPECT_EQ(hooks.events[3], "restore");
  EXPECT_EQ(hooks.events[4], "pump");
  // One frame before the loss, then 31 more from a fresh clock.
  ASSERT_EQ(hooks.frames.size(), 32u);
  // Had the old clock gone on, this second frame would be at t = 0.1 with alpha 0.4; 0 shows that
  // the logo's time began again.
  EXPECT_EQ(hooks.frames[1].alpha, 0.0f);
}

// ---------------------------------------------------------------------------
// Background requests of rows with nothing loaded

struct RecordedRequest {
  u32 row;
  u32 priority;
};
// The request callback is a plain function with no context argument, so it reaches the running
// test's list through this pointer. It is null outside the test.
std::vector<RecordedRequest>* g_wispRequests = nullptr;

// With no list set, a request is dropped, so a late call cannot write into a vector that has gone
// out of scope.
void RecordWispRequest(Rs_InstanceMgr&, u32 row, const RsTypeDescriptor*, u32 priority) {
  if (g_wispRequests != nullptr) g_wispRequests->push_back({row, priority});
}

// The three descriptors below point at this manager. They differ in their flags, so a difference
// in how their rows are treated comes from the flags alone.
RsManager g_wispTestManager;
RsTypeDescriptor g_wispPlainType{"WispTestPlain", "", "test: flags 0", 16, kRSC_Game, 0, 0, kRSK_Native,
                                 &g_wispTestManager};
RsTypeDescriptor g_wispNoCompileType{"WispTestNoCompile", "", "test: 0x8", 16, kRSC_Game, 0x8, 0, kRSK_Native,
                                     &g_wispTestManager};
RsTypeDescriptor g_wispUnloadableType{"WispTestUnloadable", "", "test: 0x100", 16, kRSC_Game, 0x100, 0, kRSK_Native,
                                      &g_wispTestManager};

// Registers a descriptor once: its TypeIndex is kRsNoType until then. A repeated run of the test
// in the same process gets the registered descriptor back instead of adding it again.
const RsTypeDescriptor* WispTestType(RsTypeDescriptor& type) {
  if (type.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&type, nullptr, nullptr, nullptr);
  return &type;
}

TEST(WispAppBackgroundRequests, OnlyEmptyRowsOfTypesThatAreNeitherUncompiledNorUnloadableAreRequestedAt10) {
  const RsTypeDescriptor* plain = WispTestType(g_wispPlainType);
  const RsTypeDescriptor* noCompile = WispTestType(g_wispNoCompileType);
  const RsTypeDescriptor* unloadable = WispTestType(g_wispUnloadableType);

  Rs_InstanceMgr* table = new Rs_InstanceMgr();
  // AddRows gives the index of the first new row, so the two plain rows are first and first + 1.
  const u32 first = table->AddRows(2, plain, 0);
  const u32 uncompiled = table->AddRows(1, noCompile, 0);
  const u32 dropped = table->AddRows(1, unloadable, 0);
  const u32 untyped = table->AddRows(1, nullptr, 0);
  alignas(8) static u64 object = 0;
  // This row has the plain type too but already holds an object, so only its being loaded can keep
  // it from being requested.
  const u32 loaded = table->AddExternalInstance(plain, &object);
  (void)uncompiled;
  (void)dropped;
  (void)untyped;
  (void)loaded;

  std::vector<RecordedRequest> requests;
  g_wispRequests = &requests;
  const u32 count = RequestUnloadedResources(*table, &RecordWispRequest);
  // Cleared at once, because the list is a local of this test and the pointer would outlive it.
  g_wispRequests = nullptr;
  // Six rows were added: two plain, one for each flagged type, one without a type and one loaded.
  // Only the two plain empty rows may be asked for.
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].row, first);
  EXPECT_EQ(requests[1].row, first + 1);
  EXPECT_EQ(requests[0].priority, 10u);
  delete table;
}

// ---------------------------------------------------------------------------
// Session manager by class name, StartGame, OnGameStarted, popups

class WispSessionTest : public testing::Test {
protected:
  // The registrations are repeated for each test, because TearDown destroys the net message
  // registry and the next test would otherwise find no message types.
  void SetUp() override {
    RegisterNetMessageTypes();
    RegisterSessionManagerTypes();
    RegisterPopupDoneMessageType();
  }
  void TearDown() override {
    // An ended game's mission domain waits in the release queue for the
    // next simulation step, which these tests never run.
    FlushReleasedDomains();
    CategoryVolume::DestroyAll();
    NetMessageFactory::DestroyRegistry();
  }
  // A manager of the class the game type names, with a profile that keeps
  // nothing on disk.
  static SessionManager* MakeManager(const char* gameType) {
    GameSetupParams params;
    params.gameType.SetText(gameType);
    params.flags = 0x800;
    return SessionManager::Create(params, nullptr);
  }
};

TEST_F(WispSessionTest, TheSessionManagerIsMadeByTheGameTypesClassName) {
  // The class looked up is the game type with "SessionManager" appended, so an empty type names
  // the base class and \"Nope\" names nothing.
  struct Case {
    const char* gameType;
    bool made;
    bool wisp;
  } cases[] = {
      {"Wisp", true, true},
      {"", true, false},  // "SessionManager" itself
      {"Nope", false, false},
      {"Dummy", false, false},  // "DummySessionManager" is no class
  };
  for (const Case& c : cases) {
    SessionManager* manager = MakeManager(c.gameType);
    EXPECT_EQ(manager != nullptr, c.made) << c.gameType;
    if (manager != nullptr) {
      // Creating a manager also makes it the current one, so each must be deleted before the next
      // case makes another.
      EXPECT_EQ(SessionManager::Get(), manager);
      EXPECT_EQ(IsA(manager->GetType(), WispSessionManager::GetStaticType()), c.wisp) << c.gameType;
      EXPECT_NE(manager->GetProfile(), nullptr) << "the profile comes with the manager";
      if (c.wisp) {
        // The path a new manager starts with, before any level is loaded.
        EXPECT_STREQ(static_cast<WispSessionManager*>(manager)->currentWorldPath.CStr(),
                     "worlds/lv_suburbia/lv_suburbia");
      }
    }
    // Deleting null does nothing, so the cases that make no manager need no branch.
    delete manager;
  }
  // Only classes of the session manager's family qualify.
  EXPECT_EQ(CreateObjectByTypeName(Name::Intern("DummyMessage"), SessionManager::GetStaticType()), nullptr);
  EXPECT_EQ(CreateObjectByTypeName(Name::Intern("Message"), Message::GetStaticType()), nullptr) << "abstract";
}

TEST_F(WispSessionTest, TheManagerKeepsItsParametersAndTakesItsTimeOutsFromThem) {
  GameSetupParams params;
  params.gameType.SetText("Wisp");
  // The two time-outs differ, so reading one in place of the other would show.
  params.gameTimeout = 7;
  params.loadTimeout = 45;
  params.recordMode = 2;
  params.recordFolder.SetText("Rec/");
  params.flags = 0x800;
  SessionManager* manager = SessionManager::Create(params, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->gameTimeout, 7u);
  EXPECT_EQ(manager->loadTimeout, 45u);
  EXPECT_EQ(manager->GetSetupParams().recordMode, 2);
  EXPECT_STREQ(manager->GetSetupParams().recordFolder.CStr(), "Rec/");
  delete manager;
}

TEST_F(WispSessionTest, StartGameNeedsAManagerAndAProfileAndNamesTheAutosaveWhenContinuing) {
  {
    WispApp app;
    EXPECT_FALSE(app.StartGame(false, false)) << "no session manager";
  }
  {
    WispApp app;
    // Made directly, not through Create, because Create would also make the profile whose absence
    // is tested here.
    app.UseSessionManager(new SessionManager);  // no profile made yet
    EXPECT_FALSE(app.StartGame(true, false));
    // StartGame reports failure twice: false to the caller and a non-zero code in lastResult,
    // which the successful cases below leave at 0.
    EXPECT_EQ(app.GetSessionManager()->lastResult, 5u);
  }
  // The two flags are independent: fromSave decides whether a save is named at all, while dlc
  // picks which autosave and also sets the pending level. All four combinations are listed.
  struct Case {
    bool fromSave;
    bool dlc;
    const char* saveName;
    const char* pendingLevel;
  } cases[] = {
      {false, false, "", ""},
      {true, false, "auto.sav", ""},
      {false, true, "", "Worlds/LV_Murkhollow/LV_Murkhollow.LevelData"},
      {true, true, "autodlc.sav", "Worlds/LV_Murkhollow/LV_Murkhollow.LevelData"},
  };
  for (const Case& c : cases) {
    WispApp app;
    app.UseSessionManager(MakeManager("Wisp"));
    ASSERT_TRUE(app.StartGame(c.fromSave, c.dlc));
    SessionManager* manager = app.GetSessionManager();
    EXPECT_EQ(manager->lastResult, 0u);
    EXPECT_EQ(manager->mode, 1);
    GameSession* session = manager->GetCurrentSession();
    ASSERT_NE(session, nullptr) << "StartGame waits until the session is current";
    EXPECT_EQ(session->GetHostType(), 0) << "a single-machine session";
    ASSERT_NE(session->GetSetup(), nullptr);
    // An empty save name means that a new game begins; a name here is what makes the session
    // continue.
    EXPECT_STREQ(session->GetSetup()->game->loadSaveName.CStr(), c.saveName);
    EXPECT_EQ(session->GetSetup()->game->mapFlag, c.dlc ? 1 : 0);
    // Without the second campaign no level is pending, and OnGameStarted later takes the campaign
    // level from the settings.
    EXPECT_STREQ(app.GetPendingLevel(), c.pendingLevel);
  }
}

TEST_F(WispSessionTest, StartGameGivesUpWithAnErrorCodeWhenTheSessionNeverBecomesCurrent) {
  WispApp app;
  app.UseSessionManager(MakeManager("Wisp"));
  // The limit is one below what a hosted session needs, so the wait runs out with the session made
  // but not yet current.
  app.startGameWaitUpdates = 1;  // a hosted session needs two updates
  EXPECT_FALSE(app.StartGame(false, false));
  EXPECT_EQ(app.GetSessionManager()->lastResult, WispApp::kResultSessionNotReady);
}

TEST_F(WispSessionTest, AStartedGameLoadsItsLevelWithItsLoadingTextureAndRules) {
  // An empty pending path falls back to the settings' campaign level. The loading texture takes
  // its name from the level's own name: Worlds/Isle/Isle.LevelData gives LoadingTextures/Isle.
  struct Case {
    const char* pending;
    const char* texture;
    const char* worldPath;
  } cases[] = {
      {"", "UI/Textures/LoadingTextures/LV_Suburbs", "Worlds/LV_Suburbs/LV_Suburbs.LevelData"},
      {"Worlds/Isle/Isle.LevelData", "UI/Textures/LoadingTextures/Isle", "Worlds/Isle/Isle.LevelData"},
  };
  TestAudio audio({});  // category records exist while audio runs
  for (const Case& c : cases) {
    WispApp app;
    // The settings the built-in string gives.
    const_cast<GameSettings&>(app.GetSettings()).campaignLevel = GameLevelPath("LV_Suburbs");
    app.UseSessionManager(MakeManager("Wisp"));
    ASSERT_TRUE(app.StartGame(false, false));
    // Set after StartGame and before OnGameStarted, which is the call that reads the pending path
    // and chooses the level.
    app.SetPendingLevel(c.pending);
    GameSession* session = app.GetSessionManager()->GetCurrentSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(app.GetSplashState(), 1);
    app.OnGameStarted(session);
    // The splash state goes from 1 to 2 once the level has been loaded and back to 1 when it is
    // unloaded, so the same application can load another.
    EXPECT_EQ(app.GetSplashState(), 2);
    EXPECT_STREQ(app.GetLoadingTexture(), c.texture);
    EXPECT_STREQ(static_cast<WispSessionManager*>(app.GetSessionManager())->currentWorldPath.CStr(), c.worldPath);
    EXPECT_NE(session->GetRules(), nullptr);
    CategoryVolume* fx = CategoryVolume::Find(Name::Intern("FX"));
    ASSERT_NE(fx, nullptr) << "FX was muted around the start";
    // The record exists because the start muted it. It must be open again afterwards, or the level
    // would run without effects.
    EXPECT_FALSE(fx->IsMuted());
    app.OnUnloadLevel();
    EXPECT_EQ(app.GetSplashState(), 1);
  }
}

TEST_F(WispSessionTest, TheCampaignHooksAnswerFromTheApplicationUntilItGoes) {
  {
    WispApp app;
    app.InstallCampaignHooks();
    // Taken by reference while the application lives. The inner block ends its life, so that the
    // checks after it can see whether its destructor took the hooks away.
    const CampaignAppHooks& hooks = GetCampaignAppHooks();
    ASSERT_NE(hooks.isLevelChangePending, nullptr);
    ASSERT_NE(hooks.getPendingLevel, nullptr);
    ASSERT_NE(hooks.clearPendingLevel, nullptr);
    ASSERT_NE(hooks.readPlayerIsVessa, nullptr);
    EXPECT_FALSE(hooks.isLevelChangePending());
    app.SetPendingLevel("Worlds/Isle/Isle.LevelData");
    EXPECT_TRUE(hooks.isLevelChangePending());
    // The hook reads the application's own pending path, so what SetPendingLevel stored comes back
    // with its letter case unchanged.
    EXPECT_STREQ(hooks.getPendingLevel(), "Worlds/Isle/Isle.LevelData");
    hooks.clearPendingLevel();
    EXPECT_FALSE(app.IsLevelPending());
    EXPECT_STREQ(app.GetPendingLevel(), "");
    // Starts as true, so a caller can tell the hook's \"no answer\" (false returned) from a value
    // it read.
    bool vessa = true;
    EXPECT_FALSE(hooks.readPlayerIsVessa(&vessa)) << "no settings table: the rules keep their default";
  }
  // A hook left behind would reach a deleted application.
  const CampaignAppHooks& after = GetCampaignAppHooks();
  EXPECT_EQ(after.isLevelChangePending, nullptr);
  EXPECT_EQ(after.getPendingLevel, nullptr);
  EXPECT_EQ(after.clearPendingLevel, nullptr);
  EXPECT_EQ(after.readPlayerIsVessa, nullptr);
}

TEST_F(WispSessionTest, AContinuedGameGoesBackToTheLevelItsSaveWasWrittenOn) {
  // Slot 0's file in a user folder of the test's own.
  TemporaryUserFolder user;
  ASSERT_TRUE(user.IsReady());
  // Quotes let a path hold a space, as in the second case. A save without a Level entry and a
  // missing save both fall back to the campaign level, and StartGame still succeeds.
  struct Case {
    const char* saved;  // the "auto.sav" text, null for no slot file
    const char* path;   // the level the game loads
  } cases[] = {
      {"{Level=worlds/isle/isle.leveldata;}SaveGameData{}", "worlds/isle/isle.leveldata"},
      {"{Level=\"Worlds/Fen Marsh/Fen.LevelData\";}", "Worlds/Fen Marsh/Fen.LevelData"},
      {"SaveGameData{}", "Worlds/LV_Suburbs/LV_Suburbs.LevelData"},
      {nullptr, "Worlds/LV_Suburbs/LV_Suburbs.LevelData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved != nullptr ? c.saved : "no save");
    // The previous case's file would otherwise still be there, and the null case would load it.
    // For the first case there is nothing to remove, so the result is ignored.
    std::remove(user.PathOf(GetSaveSlotFileName()).c_str());
    if (c.saved != nullptr) {
      ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String(c.saved)), 0u);
    }
    WispApp app;
    const_cast<GameSettings&>(app.GetSettings()).campaignLevel = GameLevelPath("LV_Suburbs");
    // The 0x800 flag that MakeManager sets is left out here: its profile keeps nothing on disk,
    // while this test needs the slot file to be read.
    GameSetupParams params;
    params.gameType.SetText("Wisp");
    app.UseSessionManager(SessionManager::Create(params, nullptr));
    ASSERT_TRUE(app.StartGame(true, false));
    GameSession* session = app.GetSessionManager()->GetCurrentSession();
    ASSERT_NE(session, nullptr);
    LogCapture quiet;
    // The level is chosen here, after the save has been read, so the path can be checked as soon
    // as the call returns.
    app.OnGameStarted(session);
    EXPECT_STREQ(static_cast<WispSessionManager*>(app.GetSessionManager())->currentWorldPath.CStr(), c.path);
    EXPECT_TRUE(app.AreRulesStarted());
    app.OnUnloadLevel();
    // Unloading ends the rules but leaves the session itself alive, so it can still be asked for
    // them.
    EXPECT_EQ(session->GetRules(), nullptr) << "the unloaded level's rules ended";
    EXPECT_FALSE(app.AreRulesStarted());
  }
}

// The other fields stay zero from the braces, so only the type, code and action take part in the
// popup tests.
InputEvent WispButtonEvent(s32 code, s32 action) {
  InputEvent event{};
  event.type = kINPUTEVENT_Button;
  event.code = code;
  event.action = action;
  return event;
}

TEST_F(WispSessionTest, APopupSwallowsAllInputAndOnlyAPressThenReleaseOfItsButtonsDismissesIt) {
  // Each of the three dismissing buttons gets a fresh application, so an armed popup cannot carry
  // over from one to the next.
  for (s32 button : {259, 260, 266}) {
    WispApp app;
    // With no popup the event is not consumed and stays free for the rest of the game.
    EXPECT_FALSE(app.HandleInputEvent(WispButtonEvent(button, kINPUTACTION_Pressed))) << "no popup";
    app.ShowSplashScreen(RsRef<Texture>(), true);
    EXPECT_EQ(app.GetPopupScreen(), nullptr) << "an invalid texture shows nothing";
    app.ShowSplashScreen(RsRef<Texture>(0x21), true);
    ASSERT_NE(app.GetPopupScreen(), nullptr);
    // Each row gives the state expected after its event. The release in the first row does nothing
    // because nothing was armed; the release of 262 in the fifth leaves the popup armed, and the
    // last row's release closes it.
    struct Step {
      s32 code;
      s32 action;
      bool armed;
      bool up;
    } steps[] = {
        {button, kINPUTACTION_Released, false, true},  // a release without a press
        {261, kINPUTACTION_Pressed, false, true},
        {28, kINPUTACTION_Pressed, false, true},
        {button, kINPUTACTION_Pressed, true, true},
        {262, kINPUTACTION_Released, true, true},
        {button, kINPUTACTION_Released, false, false},
    };
    for (const Step& s : steps) {
      // Even events that change nothing return true, as does the release that closes the popup, so
      // the game below never sees them.
      EXPECT_TRUE(app.HandleInputEvent(WispButtonEvent(s.code, s.action))) << button << " " << s.code;
      // An assertion, because the next check reads through the popup pointer and must not run when
      // it is null.
      ASSERT_EQ(app.GetPopupScreen() != nullptr, s.up) << button << " " << s.code;
      if (s.up) {
        EXPECT_EQ(app.GetPopupScreen()->armed, s.armed) << button << " " << s.code;
      }
    }
  }
}

TEST_F(WispSessionTest, PausingTheGamePausesItsFourSoundCategories) {
  TestAudio audio({});  // category records exist while audio runs
  WispApp app;
  const char* const paused[] = {"music", "FX", "Voice", "GUI/HUD"};
  // OnPause makes the category records it needs, so Find gives a record for these four names and
  // null for a category that was not touched.
  app.OnPause();
  for (const char* category : paused) {
    CategoryVolume* record = CategoryVolume::Find(Name::Intern(category));
    ASSERT_NE(record, nullptr) << category;
    EXPECT_TRUE(record->IsPaused()) << category;
  }
  EXPECT_EQ(CategoryVolume::Find(Name::Intern("UI")), nullptr) << "other categories are left alone";
  app.OnResume();
  // Resuming keeps the records and clears their pause, so they can be looked up again here without
  // a null check.
  for (const char* category : paused) EXPECT_FALSE(CategoryVolume::Find(Name::Intern(category))->IsPaused());
}

TEST_F(WispSessionTest, ASplashScreenOverAnotherReplacesItWithoutPausingTwice) {
  WispApp app;
  app.UseSessionManager(MakeManager("Wisp"));
  ASSERT_TRUE(app.StartGame(false, false));
  SessionManager* manager = app.GetSessionManager();
  // The match's gateway starts once the local player is in.
  NetMsgPlayerInfo info(true);
  // A sent message is handled by the next Update, so the order matters: player info, update, start
  // the match, update. Without the first update the match would start before the local player is
  // in.
  manager->SendToCurrentSession(info);
  manager->Update(0.0f);
  manager->StartGame();
  manager->Update(0.0f);
  InputGateway* gateway = manager->GetCurrentSession()->GetInputGateway();
  ASSERT_NE(gateway, nullptr);
  // Compared as a difference, so the test does not depend on how many pauses the gateway already
  // counts.
  const u32 before = gateway->GetPauseCount();
  app.ShowSplashScreen(RsRef<Texture>(0x21), false);
  ASSERT_NE(app.GetPopupScreen(), nullptr);
  EXPECT_EQ(static_cast<SplashScreen*>(app.GetPopupScreen())->GetImage().Handle(), 0x21);
  // The first screen is gone (its memory may be reused, so its address
  // tells nothing); the one on show is the second.
  app.ShowSplashScreen(RsRef<Texture>(0x31), true);
  ASSERT_NE(app.GetPopupScreen(), nullptr);
  EXPECT_EQ(static_cast<SplashScreen*>(app.GetPopupScreen())->GetImage().Handle(), 0x31);
  // Replacing the first screen gives its pause back before the second takes one. If both kept
  // theirs, the count would be before + 2 and the single dismissal below would leave the game
  // paused.
  EXPECT_EQ(gateway->GetPauseCount(), before + 1);
  app.HandleInputEvent(WispButtonEvent(259, kINPUTACTION_Pressed));
  app.HandleInputEvent(WispButtonEvent(259, kINPUTACTION_Released));
  EXPECT_EQ(app.GetPopupScreen(), nullptr);
  EXPECT_EQ(gateway->GetPauseCount(), before);
}

TEST_F(WispSessionTest, TheApplicationAsksItsSessionManagerWhetherAGameRunsAndIsPaused) {
  WispApp app;
  // With no manager set, these questions answer false instead of reaching through a null pointer.
  EXPECT_FALSE(app.HasLocalPlayer()) << "no session manager";
  EXPECT_FALSE(app.IsGamePaused());
  EXPECT_FALSE(app.IsDebugCameraMode());
  const_cast<GameSettings&>(app.GetSettings()).campaignLevel = GameLevelPath("LV_Suburbs");
  app.UseSessionManager(MakeManager("Wisp"));
  // A manager alone is not enough; the answer turns true further down, once the match has started.
  EXPECT_FALSE(app.HasLocalPlayer()) << "no session yet";
  ASSERT_TRUE(app.StartGame(false, false));
  SessionManager* manager = app.GetSessionManager();
  NetMsgPlayerInfo info(true);
  manager->SendToCurrentSession(info);
  manager->Update(0.0f);
  manager->StartGame();
  manager->Update(0.0f);
  EXPECT_TRUE(app.HasLocalPlayer()) << "the started match has its rules";
  EXPECT_FALSE(app.IsGamePaused());
  // A popup pauses the match until it is dismissed.
  app.ShowSplashScreen(RsRef<Texture>(0x21), false);
  // The pause reaches the application through the session it asks, so the popup and the answer
  // cannot disagree.
  EXPECT_TRUE(app.IsGamePaused());
  app.HandleInputEvent(WispButtonEvent(259, kINPUTACTION_Pressed));
  app.HandleInputEvent(WispButtonEvent(259, kINPUTACTION_Released));
  EXPECT_FALSE(app.IsGamePaused());
  app.OnUnloadLevel();
  // The session is still there, but the rules went with the level, and without them no player
  // counts as present.
  EXPECT_FALSE(app.HasLocalPlayer()) << "the level and its rules are gone";
}

TEST_F(WispSessionTest, TheFrontEndsHostAnswersFromTheApplicationAndItsSessionManager) {
  WispApp app;
  app.UseSessionManager(MakeManager("Wisp"));
  // The host keeps using this application until RemoveWispFrontEndHost is called, so that call has
  // to come before the application goes out of scope.
  InstallWispFrontEndHost(&app);
  FrontEndHost& host = GetFrontEndHost();
  SessionManager* manager = app.GetSessionManager();
  ASSERT_NE(manager->GetProfile(), nullptr);

  // The return-to-title code is taken once, whatever it is.
  for (s32 code : {3, 2}) {
    // The code is kept in the manager's holdState. Taking it returns the value and sets the field
    // to 0, so the title acts on it once.
    manager->holdState = code;
    EXPECT_EQ(host.TakeReturnToTitleCode(), code);
    EXPECT_EQ(manager->holdState, 0);
    EXPECT_EQ(host.TakeReturnToTitleCode(), 0);
  }
  // The profile follows the controller the title assigned.
  host.InitProfile(2);
  // Checked before the next line reads through it.
  ASSERT_NE(manager->GetProfile()->GetNetProfile(), nullptr);
  EXPECT_EQ(manager->GetProfile()->GetNetProfile()->controllerIndex, 2);

  // A game the title asks for waits for the application's next update:
  // the title movie's frame is still running.
  const u32 games = app.GetGamesStarted();
  host.StartGame(false, false);
  EXPECT_TRUE(app.IsGameStartRequested());
  // The count of started games does not move yet: the host has only set the request flag, and the
  // application's Update does the actual start.
  EXPECT_EQ(app.GetGamesStarted(), games);

  // Without the second campaign's clumps its content is tried once and
  // never claimed loaded.
  {
    LogCapture log;
    host.SetUpDownloadableContent();
    host.SetUpDownloadableContent();
    EXPECT_FALSE(host.IsDownloadableContentLoaded());
    // Two attempts leave one log line, so the second call returned without trying again.
    EXPECT_EQ(log.CountContaining("second campaign: no Data/Murkhollow.Clumps"), 1);
  }
  RemoveWispFrontEndHost();
  // GetFrontEndHost gives an object even after the removal, so callers need no null check.
  EXPECT_FALSE(GetFrontEndHost().IsDownloadableContentLoaded()) << "the default host again";
}

// ---------------------------------------------------------------------------
// Headless runs of the whole game application

std::vector<std::string>* g_wispSteps = nullptr;

// Called with the name of each start-up step in the order they run, which lets the tests compare
// positions in the list.
void RecordWispStep(const char* step, void*) {
  if (g_wispSteps != nullptr) g_wispSteps->push_back(step);
}

// What a probe saw of the frame in which it asked for two level changes.
struct LevelProbeFindings {
  // Most starting values here differ from what the tests expect, so a probe that never reached its
  // frame fails the check instead of passing by chance.
  bool managerAtFrame2 = false;
  // -2 stands for \"no session manager\", as SessionSlots returns it; 0 means that slot 0 is the
  // highest one in use.
  s32 sessionsAfter = -2;
  u32 gamesBefore = 0;
  u32 gamesAfter = 0;
  std::vector<std::string> projects;
  bool eventsPreloaded = false;
  f32 masterVolume = 0.0f;
  f32 voiceVolume = 0.0f;
  bool audioOn = false;
  bool filtered = false;
  std::vector<f32> globals;
  u32 missions = 0;
  u32 maps = 0;
  bool pauseWhileStopped = true;
  bool pauseFromKeys = false;
  s32 shownAfterKeys = 0;
  bool pauseFromPad = false;
  s32 requestedAfterPad = 0;
  s32 shownAfterPad = 0;
  // Also the probe's latch: -1 means the frame after the gamepad's pause has not been read yet,
  // and the first reading ends that step.
  s32 shownNextFrame = -1;
  f32 fadeAlpha = 0.0f;
  bool fadeOn = true;
  f32 fadeRate = 0.0f;
  f32 fadeHold = 0.0f;
  f32 raisedHold = 0.0f;
  std::string pendingAfter;
  bool requestedAfter = true;
};

// A game application that asks for two level changes in one frame (its
// sixth, once the first game has loaded its level: that load takes a level
// change asked for before it as done) and notes what the frame left
// behind; it quits after ten frames.
class LevelProbeWispApp : public WispApp {
public:
  static constexpr int kChangeFrame = 6;
  explicit LevelProbeWispApp(LevelProbeFindings* findings) : m_findings(findings) {}
  // The requests go in before WispApp::Update and the findings are read after it, so both belong
  // to the same frame. Frame 1 checks the sound setup and asks for a game, frame 6 changes the
  // level, the pause screen is tried later, and from frame 10 the application quits.
  void Update(f32 dt) override {
    ++m_frames;
    if (m_frames == kChangeFrame) {
      // The data holds no level A, so acting on the first request would end the run; the second
      // has to replace it before the frame ends.
      RequestLevel("Worlds/A/A.LevelData", true);
      RequestLevel("Worlds/B/B.LevelData", true);
      // Read before the base update, so the change made at this frame's end counts as exactly one
      // more.
      m_findings->gamesBefore = GetGamesStarted();
    }
    WispApp::Update(dt);
    if (m_frames == 1) {
      for (u32 i = 0; i < GetLoadedSoundProjectCount(); ++i) m_findings->projects.push_back(GetLoadedSoundProject(i));
      m_findings->eventsPreloaded =
          IsSoundProjectReportPreloaded("SFX") && IsSoundProjectReportPreloaded("Music");
      const CategoryVolume* master = CategoryVolume::Find(Name::Intern("Master"));
      const CategoryVolume* voice = CategoryVolume::Find(Name::Intern("Voice"));
      // -1 marks a category without a record, so that it cannot be mistaken for one that was
      // silenced to 0.
      m_findings->masterVolume = master != nullptr ? master->GetVolume() : -1.0f;
      m_findings->voiceVolume = voice != nullptr ? voice->GetVolume() : -1.0f;
      m_findings->audioOn = IsAudioSystemRunning();
      m_findings->filtered = HasHighPassFilter(Name::Intern("FX")) &&
                             HasHighPassFilter(Name::Intern("Voice")) &&
                             HasHighPassFilter(Name::Intern("music"));
      // Copied by value, since the application's own settings are gone when the test looks at the
      // findings.
      m_findings->globals.assign(GetDistanceEffectSettings(), GetDistanceEffectSettings() + kAudioGlobalCount);
      LevelRegistry* registry = LevelRegistry::Get();
      m_findings->missions = registry != nullptr ? registry->GetMissionCount() : 0;
      m_findings->maps = registry != nullptr && registry->IsLevelKnown(LevelRegistry::kFirstAddedId) ? 1 : 0;
      // Ends up true if the simulation already runs or if the pause screen opens without it, so a
      // false result rules out both. While the simulation runs, ShowPauseUI is not even called.
      m_findings->pauseWhileStopped = SimulationManager::Get()->IsRunning() || ShowPauseUI(false);
      // Started up without "autostart", the run waits at the title (this
      // data has no title movie): the probe asks for the game as the
      // title's script would, and the next update starts it.
      RequestGameStart(false, false);
    }
    if (m_frames == 2) m_findings->managerAtFrame2 = GetSessionManager() != nullptr;
    // The first frame the restarted game runs in (its player's slot turns
    // human a frame after the request, then the gateway begins).
    if (m_pauseProbed && m_findings->shownNextFrame < 0 && GetIngameGUI() != nullptr) {
      // This step stands before the pause probe, so it cannot run in the probe's own frame and
      // reads the state one update later. It then sets the state back to 0, so the interface does
      // not stay on the pause screen.
      m_findings->shownNextFrame = GetIngameGUI()->GetShownState();
      GetIngameGUI()->requestedState = 0;
      GetIngameGUI()->ApplyState();
    }
    // Waits until the changed level's game is truly running, which can be some frames after the
    // change, and runs once.
    if (m_frames > kChangeFrame && !m_pauseProbed && SimulationManager::Get()->IsRunning() &&
        GetIngameGUI() != nullptr) {
      m_pauseProbed = true;
      m_findings->pauseFromKeys = ShowPauseUI(false);
      m_findings->shownAfterKeys = GetIngameGUI()->GetShownState();
      // The keyboard's pause applies at once, so it is closed again here; otherwise the gamepad's
      // reading below would only show the screen left from before.
      GetIngameGUI()->requestedState = 0;
      GetIngameGUI()->ApplyState();
      m_findings->pauseFromPad = ShowPauseUI(true);
      // Both values are read, because the gamepad's pause sets the requested state and leaves the
      // shown one for the next update.
      m_findings->requestedAfterPad = GetIngameGUI()->requestedState;
      m_findings->shownAfterPad = GetIngameGUI()->GetShownState();
      GameSession* session = GetSessionManager()->GetCurrentSession();
      SceneTargets& targets = SceneGraph::Get()->GetTargets();
      // Starts above the 0.66 that OnGameStarted asks for, to see that a higher hold is kept. The
      // second call starts at 0.1, below it, to see the hold raised.
      targets.SetHold(0.9f);
      OnGameStarted(session);
      m_findings->fadeAlpha = targets.GetAlpha();
      m_findings->fadeOn = targets.IsFadeOn();
      m_findings->fadeRate = targets.GetRate();
      m_findings->fadeHold = targets.GetHold();
      targets.SetHold(0.1f);
      OnGameStarted(session);
      m_findings->raisedHold = targets.GetHold();
    }
    // Taken after the base update, when the change has been made: the path is still there but the
    // request flag is down.
    if (m_frames == kChangeFrame) {
      m_findings->pendingAfter = GetPendingLevel();
      m_findings->requestedAfter = IsLevelChangeRequested();
      m_findings->sessionsAfter = SessionSlots();
      m_findings->gamesAfter = GetGamesStarted();
    }
    // The margin of four frames after the change leaves time for the restarted game and the pause
    // probe. IsClosing keeps Quit from being asked for again in later frames.
    if (m_frames >= kChangeFrame + 4 && !IsClosing()) Quit();
  }

private:
  // Gives the highest used slot rather than a count, so a new game that did not take over the old
  // one's slot would show as 1 or more.
  s32 SessionSlots() const {
    SessionManager* manager = GetSessionManager();
    return manager != nullptr ? manager->GetSessionTable()->GetHighestSlot() : -2;
  }
  // Belongs to the test and must outlive the run, since the application writes into it during its
  // updates.
  LevelProbeFindings* m_findings;
  int m_frames = 0;
  bool m_pauseProbed = false;
};

class WispAppRunTest : public testing::Test {
protected:
  // Builds a whole game folder: configuration, boot script, levels and sound. The working folder
  // is changed only after the files are written and the old one has been noted, because KWCONFIG
  // names its paths relative to it.
  void SetUp() override {
    // An array and not a literal, because mkdtemp writes the chosen letters over the six X's.
    char pattern[] = "/tmp/kw_wispapp_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    WriteFile("KWCONFIG", "read_path_pc data\nwrite_path_pc data\n");
    // mkdir makes one folder at a time, so parents have to come before their children in the list.
    for (const char* folder : {"data", "data/Data", "data/Data/Config"})
      ASSERT_EQ(mkdir((m_folder + "/" + folder).c_str(), 0755), 0);
    WriteFile("data/Data/Config/boot.lua", "bootRan = true\n");
    // The campaign's level and the one the level probe changes to: a run
    // asked to play on a level its data does not hold ends at once.
    WriteCompiledLevel("Worlds/LV_Suburbs/LV_Suburbs.LevelData");
    WriteCompiledLevel("Worlds/B/B.LevelData");
    // The values are chosen to be told apart later: the six distance settings run from 2 to 7 in
    // the order they must arrive, and Voice at -6 decibels is 10^(-6/20), about 0.501.
    WriteFile("data/Data/Config/Tessel.cfg",
              "gameSetup = {GameType = 'Wisp'}\nsoundProjects = {'SFX', 'Music'}\n"
              "skirmishMissions = {{'Isle', 'IsleMission'}, {'Fen', 'FenMission'}}\ndevMaps = {{'a', 'b', 'c'}}\n"
              "disableSoundSystem = false masterVolume = 0.5 soundCategoryVolumes = {{'Voice', -6}}\n"
              "distantLowpassStart = 2 distantLowpassEnd = 3 distantLowpassMaxOcclussion = 4\n"
              "near2DBlendStart = 5 near2DBlendEnd = 6 near2DBlendLevel = 7\n");
    // The three projects the run loads, each of one event (their reports
    // are not packed: the projects load without registered events); the
    // categories the settings name must exist for their volumes to apply,
    // and the three filtered ones for their high-pass filters to attach.
    for (const char* project : {"Voice", "SFX", "Music"}) {
      std::string error;
      ASSERT_TRUE(kwsound::WriteSoundProjectText(project,
                                                 "category FX\ncategory Voice\ncategory music\n"
                                                 "event Ping FX tone:440:0.1:0.5\n",
                                                 m_folder + "/data/Win/Audio", "", &error))
          << error;
    }
    // The runs save options and campaign progress into the user folder:
    // one of the test's own, never the real one.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Whether the variable was set is kept apart from its value, so TearDown can restore an empty
    // one as empty and remove one that was not there. The value is copied, because setenv may
    // invalidate what getenv returned.
    m_hadXdg = xdg != nullptr;
    if (m_hadXdg) m_oldXdg = xdg;
    ASSERT_EQ(setenv("XDG_DATA_HOME", (m_folder + "/user").c_str(), 1), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    m_oldFolder = cwd;
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    Language::SetCurrent(Language::kUnset);
    // The program registers them before its run; stopping the network at
    // the end of a run frees them.
    RegisterNetMessageTypes();
    // The list is ready before the observer is installed, so the first step of a run is already
    // recorded.
    g_wispSteps = &m_steps;
    GameApp::SetStepObserver(&RecordWispStep, nullptr);
  }
  void TearDown() override {
    // The observer goes first, then its list, so no step can be reported into a fixture that is
    // being torn down.
    GameApp::SetStepObserver(nullptr, nullptr);
    g_wispSteps = nullptr;
    Language::SetCurrent(Language::kUnset);
    if (m_hadXdg)
      setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    // The process leaves the temporary folder before that is deleted; the folder's path is
    // absolute, so the command still finds it.
    ASSERT_EQ(chdir(m_oldFolder.c_str()), 0);
    std::string command = "rm -rf '" + m_folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Paths are relative to the temporary folder and an existing file is replaced, which lets a test
  // overwrite what SetUp wrote. The parent folder must exist, since opening a file does not create
  // it.
  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(m_folder + "/" + path, std::ios::binary);
    out << text;
  }
  // A level of no tiles compiled as the resource tools store a text
  // resource ("<name>~c" under the read root's "Win/Munged": the header,
  // then the text's length and the text), where a run without packs finds
  // it.
  void WriteCompiledLevel(const std::string& name, u32 layoutHashFlip = 0) {
    RegisterLevelDataType();
    ComputeLayoutHashes();  // the header's check words
    // The text is 34 characters long; with the 4-byte length before it, the stored body is 38
    // bytes.
    const std::string text = "1 LevelData{Scale=<512,1000,256>;}";
    const u32 length = u32(text.size());
    const std::string stored = std::string(reinterpret_cast<const char*>(&length), 4) + text;
    CompiledHeader header = MakeCompiledHeader(RsTypeOf<LevelData>::Descriptor());
    // Flipping with 0 leaves the hash alone; any other value makes the header disagree with the
    // type's current layout, which is how a test asks for a file that must be refused.
    header.layoutHash ^= layoutHashFlip;
    header.mainSize = u32(stored.size());
    header.storedSize = u32(stored.size());
    u8 bytes[kCompiledHeaderSize];
    EncodeCompiledHeader(header, bytes);
    const std::string path = "data/Win/Munged/" + name + "~c";
    std::string folder;
    // Makes every parent folder in turn by stopping at each slash: data, data/Win, data/Win/Munged
    // and so on down to the level's own folder. The name after the last slash is the file, so no
    // folder is made for it.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folder = m_folder + "/" + path.substr(0, slash);
      // The result is ignored, because several levels share parents and mkdir fails on a folder
      // that already exists.
      mkdir(folder.c_str(), 0755);
    }
    WriteFile(path, std::string(reinterpret_cast<const char*>(bytes), kCompiledHeaderSize) + stored);
  }
  // Keeps the application's own steps, in order. The engine's are named \"Initialize n\" without
  // the prefix, so the first seven characters tell the two apart.
  std::vector<std::string> WispSteps() const {
    std::vector<std::string> steps;
    for (const std::string& step : m_steps)
      if (step.compare(0, 7, "WispApp") == 0) steps.push_back(step);
    return steps;
  }
  // A step that was not recorded gives the list's size, which lies behind every real position.
  size_t IndexOf(const std::string& step) const {
    for (size_t i = 0; i < m_steps.size(); ++i)
      if (m_steps[i] == step) return i;
    return m_steps.size();
  }

  std::string m_folder;
  std::string m_oldFolder;
  std::string m_oldXdg;
  bool m_hadXdg = false;
  std::vector<std::string> m_steps;
  // A member, so it collects the log of the whole test and can be searched after the run has
  // ended.
  LogCapture m_log;
};

TEST_F(WispAppRunTest, StartUpRunsTheGamesStepsInOrderAfterTheEnginesAndPicksTheLanguageFromItsFile) {
  // Written before the run, because the language is chosen during start-up; the code DE has to end
  // up as language 3.
  WriteFile("language.txt", "DE\n");
  LevelProbeFindings findings;
  char name[] = "Lanternvale";
  char* argv[] = {name};
  EXPECT_EQ(RunKWApp(new LevelProbeWispApp(&findings), 1, argv), 0);

  std::vector<std::string> expected;
  // The whole list is compared, so a missing, repeated or misplaced step fails, not just a wrong
  // count.
  for (int i = 1; i <= 19; ++i) expected.push_back("WispApp.Initialize " + std::to_string(i));
  EXPECT_EQ(WispSteps(), expected);
  // The engine's start-up is step 2.
  EXPECT_LT(IndexOf("WispApp.Initialize 2"), IndexOf("Initialize 1"));
  // Together with the line before, this puts the engine's steps 1 to 22 between the application's
  // steps 2 and 3.
  EXPECT_LT(IndexOf("Initialize 22"), IndexOf("WispApp.Initialize 3"));
  EXPECT_EQ(Language::GetCurrent(), 3u);
  EXPECT_TRUE(findings.managerAtFrame2);
  // The two entries of skirmishMissions; the development map is checked by its id below and does
  // not count as a mission.
  EXPECT_EQ(findings.missions, 2u);
  EXPECT_EQ(findings.maps, 1u) << "the development map is a level from 4096 on";
  // Sound: "Voice" with the localisation, then the configured projects;
  // their reports are not packed here, so none is asked for early; the
  // volumes; the filters of a running audio system; the six globals in
  // order.
  EXPECT_EQ(findings.projects, (std::vector<std::string>{"Voice", "SFX", "Music"}));
  EXPECT_FALSE(findings.eventsPreloaded);
  EXPECT_TRUE(findings.audioOn);
  EXPECT_EQ(findings.masterVolume, 0.5f);
  EXPECT_NEAR(findings.voiceVolume, 0.501187f, 1e-5f);
  EXPECT_TRUE(findings.filtered);
  EXPECT_EQ(findings.globals, (std::vector<f32>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_log.CountContaining("Always.Load: no such clump"), 1) << "a missing clump is a warning";
  EXPECT_EQ(m_log.CountContaining("session manager: no class"), 0);
}

// A compiled level written for another layout of its type is refused, not
// offered to be loaded anyway: before, a headless run answered the offer
// yes and read the same refused file again, for ever.
TEST_F(WispAppRunTest, ACompiledLevelOfAnotherLayoutEndsTheRunInsteadOfWaitingForever) {
  // Replaces the good level from SetUp with one whose layout hash has its lowest bit flipped;
  // everything else in the file stays valid.
  WriteCompiledLevel("Worlds/LV_Suburbs/LV_Suburbs.LevelData", 1);
  LevelProbeFindings findings;
  char name[] = "Lanternvale";
  char* argv[] = {name};
  // Reaching this line at all is part of the test: the run has to come back by itself with an
  // error result, although no frame ever asks it to quit.
  EXPECT_NE(RunKWApp(new LevelProbeWispApp(&findings), 1, argv), 0);
  EXPECT_GE(m_log.CountContaining("ERROR: start-up: the level worlds/lv_suburbs/lv_suburbs.leveldata could not be"), 1);
  EXPECT_EQ(m_log.CountContaining("Second chance"), 0);
}

TEST_F(WispAppRunTest, TwoLevelRequestsInOneFrameChangeTheLevelOnceToTheSecondPathAtTheFrameEnd) {
  LevelProbeFindings findings;
  char name[] = "Lanternvale";
  char* argv[] = {name};
  EXPECT_EQ(RunKWApp(new LevelProbeWispApp(&findings), 1, argv), 0);
  // Two requests would give a difference of 2 if each were carried out.
  EXPECT_EQ(findings.gamesAfter, findings.gamesBefore + 1) << "one change";
  EXPECT_EQ(findings.sessionsAfter, 0) << "the new game took the old one's place";
  // The path outlives the change while the request flag does not, so a pending path alone does not
  // start another change.
  EXPECT_EQ(findings.pendingAfter, "Worlds/B/B.LevelData");
  EXPECT_FALSE(findings.requestedAfter);
}

TEST_F(WispAppRunTest, ThePauseScreenOpensOnlyInARunningGameAndAStartedGameFadesInFromBlack) {
  LevelProbeFindings findings;
  char name[] = "Lanternvale";
  char* argv[] = {name};
  EXPECT_EQ(RunKWApp(new LevelProbeWispApp(&findings), 1, argv), 0);
  EXPECT_FALSE(findings.pauseWhileStopped);
  EXPECT_TRUE(findings.pauseFromKeys);
  EXPECT_EQ(findings.shownAfterKeys, IngameGUI::kStatePause);
  EXPECT_TRUE(findings.pauseFromPad);
  EXPECT_EQ(findings.requestedAfterPad, IngameGUI::kStatePause);
  EXPECT_EQ(findings.shownAfterPad, 0) << "a gamepad's pause waits for the interface's step";
  EXPECT_EQ(findings.shownNextFrame, IngameGUI::kStatePause) << "the next update applied it";
  // Alpha 1 with a negative rate means that the picture starts fully covered and clears from
  // there.
  EXPECT_EQ(findings.fadeAlpha, 1.0f);
  EXPECT_FALSE(findings.fadeOn);
  EXPECT_EQ(findings.fadeRate, -0.8f);
  EXPECT_EQ(findings.fadeHold, 0.9f) << "only raised to 0.66, never lowered";
  // The second start began with a hold of 0.1, so this value comes from OnGameStarted.
  EXPECT_EQ(findings.raisedHold, 0.66f);
}

// What the campaign's hooks answered in a run's first frame.
struct HookFindings {
  bool probed = false;
  bool present = false;
  // Starts as true, so the case without the setting shows that the hook left the value alone.
  bool vessa = true;
};

// A game application that reads the campaign's view of the settings in
// its first frame and quits.
class HookProbeWispApp : public WispApp {
public:
  explicit HookProbeWispApp(HookFindings* findings) : m_findings(findings) {}
  // The hooks are read after the base update and inside the run, because they are gone once
  // RunKWApp returns. One frame is enough, so it quits straight away.
  void Update(f32 dt) override {
    WispApp::Update(dt);
    if (!m_findings->probed) {
      m_findings->probed = true;
      const CampaignAppHooks& hooks = GetCampaignAppHooks();
      // The hook is called only if it is installed, so a missing hook and a missing setting both
      // give false here; the run does not crash.
      m_findings->present = hooks.readPlayerIsVessa != nullptr && hooks.readPlayerIsVessa(&m_findings->vessa);
    }
    if (!IsClosing()) Quit();
  }

private:
  HookFindings* m_findings;
};

TEST_F(WispAppRunTest, TheCampaignReadsThePlayerCharacterFromTheSettingsWhenTheyHoldIt) {
  // The first case has no such line, so nothing is reported present and the value stays true. The
  // third case gives the same true but with present set, which tells a read value from an
  // untouched one.
  struct Case {
    const char* line;
    bool present;
    bool vessa;
  } cases[] = {
      {"", false, true},
      {"playerCharacterIsVessa = false\n", true, false},
      {"playerCharacterIsVessa = true\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Replaces the fixture's configuration, so these runs have no sound projects or missions, just
    // the game type and the line under test.
    WriteFile("data/Data/Config/Tessel.cfg", std::string("gameSetup = {GameType = 'Wisp'}\n") + c.line);
    HookFindings findings;
    char name[] = "Lanternvale";
    char* argv[] = {name};
    EXPECT_EQ(RunKWApp(new HookProbeWispApp(&findings), 1, argv), 0);
    // Stops the case if no frame ran, since the findings would then hold nothing but their
    // starting values.
    ASSERT_TRUE(findings.probed);
    EXPECT_EQ(findings.present, c.present);
    EXPECT_EQ(findings.vessa, c.vessa);
    EXPECT_EQ(GetCampaignAppHooks().readPlayerIsVessa, nullptr) << "the run's end removes the hooks";
  }
}

}  // namespace
