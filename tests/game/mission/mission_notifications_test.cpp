// The mission notification family: each class calls its mission's
// "notificationCallBack" once when its condition holds, with its own
// arguments; retired notifications stay quiet and go at the next tick.
#include "game/mission/mission_notifications.h"

#include "game/battle/battle_result_message.h"
#include "game/interaction/celebration_done_message.h"
#include "game/interaction/co_bobbing_apple.h"
#include "game/player/inventory/co_inventory.h"
#include "object/entity/message.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/game/half_second_cutscene.h"
#include "tests/game/mission/mission_script_fixture.h"

using missiontest::MissionScriptTest;
namespace mt = missiontest;

namespace {

// TEST_F takes the suite name from the fixture class, so this empty subclass gives these tests
// their own suite while each still gets a fresh world, script state and rules from the shared
// fixture.
class Notifications : public MissionScriptTest {};

// T has to be named at each call, because a lambda converts to the fill pointer only once T is
// fixed. That conversion also means the lambda cannot capture.
template <class T>
void Send(Entity* target, void (*fill)(T&) = nullptr) {
  T* typed = new T();
  if (fill != nullptr) fill(*typed);
  // SendMessage takes the address of a Message pointer, and a T** does not convert to Message**,
  // so the message needs this base-typed variable.
  Message* message = typed;
  SendMessage(&message, target);
}

// A function registered with Lua is a plain function pointer and cannot capture, so the test
// shares the notification and the result with it through these globals.
OnMessageReceivedNotification* g_watchedMessageNotification = nullptr;
bool g_messageKnownDuringCallback = false;
int Lua_CheckMessage(lua_State* state) {
  // Holds only if the notification reports the very message the script was handed as its first
  // argument. The null test comes first, so a call with nothing watched records false.
  g_messageKnownDuringCallback = g_watchedMessageNotification != nullptr &&
                                 g_watchedMessageNotification->GetMessage() == lua_touserdata(state, 1);
  return 0;
}

}  // namespace

TEST_F(Notifications, ATimerCountsDownAndFiresOnceWithItsName) {
  Mission* m = StartMission("Quest", "m");
  // Two ticks of 0.5 use up the 1.0 second exactly, as both values are exact in binary. The first
  // leaves 0.5 and stays quiet, the second fires, and the third shows that it does not repeat.
  ASSERT_NE(Pointer("game.NotifyOnTimer(1.0, m, 'Bell')"), nullptr);
  Tick(0.5f);
  EXPECT_EQ(TakeLog(), "");
  Tick(0.5f);
  EXPECT_EQ(TakeLog(), "OnTimerExpired Bell");
  EXPECT_EQ(m->GetActiveNotificationCount(), 0u);
  Tick(0.5f);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(Notifications, AZeroSecondTimerFiresAtTheNextTickAndItsPointerComesFirst) {
  StartMission("Quest", "m");
  // The log holds only the callback name and what follows it, so the notification argument has to
  // be caught by a Hook.
  Run("Hook = function(self, n, callback) first = n end");
  void* timer = Pointer("game.NotifyOnTimer(0, m)");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(TakeLog(), "") << "nothing fires during the creating call";
  Tick(0.0f);
  EXPECT_EQ(TakeLog(), "OnTimerExpired Test");
  lua_getglobal(state, "first");
  EXPECT_EQ(lua_touserdata(state, -1), timer);
  lua_pop(state, 1);
}

TEST_F(Notifications, ACompletedMissionsNotificationsRetireWithoutCallingBack) {
  Mission* m = StartMission("Quest", "m");
  // With zero seconds the timer would be due at the very next tick, so the silence below comes
  // from the completion and not from time left over.
  ASSERT_NE(Pointer("game.NotifyOnTimer(0, m)"), nullptr);
  m->Complete();
  m->End(false);
  ASSERT_TRUE(m->IsCompleted());
  // Ticks the mission itself, so the result does not depend on the root still passing ticks to an
  // ended child.
  m->Tick(0.5f);
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(m->GetActiveNotificationCount(), 0u);
}

TEST_F(Notifications, MessagesFireTheirNotificationsWithTheirArguments) {
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  ASSERT_NE(Pointer("game.NotifyOnKilled(hero, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnCelebrationDone(hero, 'LevelUp', m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnBattleFinished(hero, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnMessageReceived(hero, 'BattleResultMessage', m)"), nullptr);

  // A message of the right type with the wrong id must not use the notification up; the matching
  // one sent next still fires it.
  Send<CelebrationDoneMessage>(hero, [](CelebrationDoneMessage& done) { done.celebrationId = mt::N("Other"); });
  EXPECT_EQ(TakeLog(), "") << "another celebration";
  Send<CelebrationDoneMessage>(hero, [](CelebrationDoneMessage& done) { done.celebrationId = mt::N("LevelUp"); });
  EXPECT_EQ(TakeLog(), "OnCelebrationDone LevelUp hero");
  // The listeners began as killed, celebration, battle, message. With the celebration gone and the
  // last moved into its slot they are killed, message, battle, so the message callback logs before
  // the battle one.
  Send<BattleResultMessage>(hero, [](BattleResultMessage& result) {
    result.won = true;
    result.experience = 40;
  });
  // The celebration notification left the listeners; the last one took its place.
  EXPECT_EQ(TakeLog(), "OnMessageReceived BattleResultMessage Won hero ptr | OnBattleFinished 40 hero");
  Send<KilledMessage>(hero);
  EXPECT_EQ(TakeLog(), "OnKilled hero");
  Send<KilledMessage>(hero);
  Send<BattleResultMessage>(hero);
  EXPECT_EQ(TakeLog(), "") << "each fired once";
}

TEST_F(Notifications, ARetiredNotificationLeavesItsEntityAtTheNextTick) {
  Mission* m = StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  ASSERT_NE(Pointer("game.NotifyOnKilled(hero, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnMessageReceived(hero, 'KilledMessage', m)"), nullptr);
  EXPECT_EQ(hero->GetListeners().Count(), 2u);
  Send<KilledMessage>(hero);
  // The two spaces enclose an empty tag: this message has no detail name, and the log joins its
  // parts with single spaces.
  EXPECT_EQ(TakeLog(), "OnKilled hero | OnMessageReceived KilledMessage  hero ptr");
  EXPECT_EQ(hero->GetListeners().Count(), 1u) << "the killed notification stopped listening before its callback";
  // The message notification has fired too but is still listed as a listener; it leaves only when
  // this tick deletes it.
  m->Tick(0.5f);
  EXPECT_EQ(hero->GetListeners().Count(), 0u) << "deleted notifications leave the entity's listeners";
}

TEST_F(Notifications, TheReceivedMessageIsKnownOnlyDuringItsCallback) {
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  auto* notification =
      static_cast<OnMessageReceivedNotification*>(Pointer("game.NotifyOnMessageReceived(hero, 'KilledMessage', m)"));
  ASSERT_NE(notification, nullptr);
  g_watchedMessageNotification = notification;
  // Cleared first so that a true result can only come from this test's callback.
  g_messageKnownDuringCallback = false;
  lua_register(state, "CheckMessage", &Lua_CheckMessage);
  Run("Hook = function(self, n, callback, type, tag, entity, message) CheckMessage(message) end");
  Send<KilledMessage>(hero);
  EXPECT_EQ(TakeLog(), "OnMessageReceived KilledMessage  hero ptr");
  EXPECT_TRUE(g_messageKnownDuringCallback);
  // Reading the fired notification is valid here only because no tick has run since; the next one
  // would delete it.
  EXPECT_EQ(notification->GetMessage(), nullptr) << "the message is gone once its delivery ends";
  // The global outlives the test while the notification does not, so it must not keep the pointer.
  g_watchedMessageNotification = nullptr;
}

TEST_F(Notifications, AnAccomplishmentOrACompletedMissionOfThatNameFiresAtTheNextTick) {
  StartMission("Quest", "m");
  ASSERT_NE(Pointer("game.NotifyOnAccomplishment('OpenedGate', m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnAccomplishment('Prologue', m)"), nullptr);
  Tick();
  EXPECT_EQ(TakeLog(), "");
  // Each name satisfies a different query of the rules, one the accomplishment and the other the
  // completed mission. Setting them calls nothing by itself; the notifications find out when they
  // are ticked.
  rules.accomplished = mt::N("OpenedGate");
  rules.completed = mt::N("Prologue");
  Tick();
  EXPECT_EQ(TakeLog(), "OnAccomplishmentDone OpenedGate | OnAccomplishmentDone Prologue");
}

TEST_F(Notifications, VoiceDialogAndAppleCallbacksFireForTheirOwnSubjectOnly) {
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  MakeEntity("apple");
  auto* line = static_cast<SayLineDoneNotification*>(Pointer("game.NotifyOnSayLineDone('HERO001', hero, m)"));
  auto* set = static_cast<DialogSetDoneNotification*>(Pointer("game.NotifyOnDialogSetDone('Greeting', hero, m)"));
  auto* bob = static_cast<AppleBobbedNotification*>(Pointer("game.NotifyOnAppleBobbed(hero, m)"));
  ASSERT_TRUE(line != nullptr && set != nullptr && bob != nullptr);
  // The callbacks are called directly, with no voice, dialog or apple system running. The wrong
  // line and the wrong set come first and must leave both notifications waiting.
  line->OnVoiceLineCompleted(LineCode::Intern("HERO002"), nullptr, hero);
  set->OnDialogSetCompleted(mt::N("Farewell"));
  EXPECT_EQ(TakeLog(), "");
  line->OnVoiceLineCompleted(LineCode::Intern("HERO001"), nullptr, hero);
  set->OnDialogSetCompleted(mt::N("Greeting"));
  lua_getglobal(state, "apple");
  Entity* apple = static_cast<Entity*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  // The score has to be set before the callback, which logs it as its last argument, the 3 after
  // "true".
  static_cast<CoBobbingApple*>(apple->AddComponentOfType(CoBobbingApple::GetStaticType()))->Score = 3;
  bob->OnAppleBobbed(apple, true);
  EXPECT_EQ(TakeLog(), "OnSayLineDone HERO001 | OnDialogSetDone Greeting | OnAppleBobbed apple true 3");
}

TEST_F(Notifications, AnItemCountAlreadyReachedFiresAtTheNextTick) {
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  hero->AddComponentOfType(CoInventory::GetStaticType());
  // The new inventory holds no Candy, and zero already meets the wanted count of zero, yet
  // creating the notification must not call back.
  ASSERT_NE(Pointer("game.NotifyOnItemReceived('Candy', 0, hero, m)"), nullptr);
  EXPECT_EQ(TakeLog(), "");
  Tick();
  EXPECT_EQ(TakeLog(), "OnItemReceived Candy hero");
}

TEST_F(Notifications, NotificationsWithoutTheirSubjectStayActiveAndQuiet) {
  Mission* m = StartMission("Quest", "m");
  MakeEntity("hero");
  MakeEntity("viewer");
  // The wanted count is zero here as well, so a missing inventory is not treated as an empty one,
  // which would fire at the first tick.
  ASSERT_NE(Pointer("game.NotifyOnItemReceived('Candy', 0, hero, m)"), nullptr);  // no inventory
  ASSERT_NE(Pointer("game.NotifyOnEntityOnScreen(hero, m, viewer)"), nullptr);  // no mesh, no camera
  ASSERT_NE(Pointer("game.NotifyOnCutsceneDone(hero, 'Intro', m)"), nullptr);   // no cutscene
  Tick();
  Tick();
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(m->GetActiveNotificationCount(), 3u);
}

TEST_F(Notifications, EveryClassIsAReflectedTypeWhoseFactoryMakesAnUnownedNotification) {
  RegisterMissionNotificationTypes();
  const char* names[] = {"TimerNotification",          "KilledNotification",
                         "CelebrationDoneNotification", "AccomplishmentNotification",
                         "ItemReceivedNotification",   "OnMessageReceivedNotification",
                         "OnBattleFinishedNotification", "SayLineDoneNotification",
                         "DialogSetDoneNotification",  "EntityOnScreenNotification",
                         "CutsceneDoneNotification",   "EntityPathableToPointNotification",
                         "AppleBobbedNotification"};
  for (const char* name : names) {
    RTTIType* type = RTTIType::FindByName(mt::N(name));
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->Parent, MissionNotification::GetStaticType()) << name;
    // The factory hands over a new object that no mission owns, so the loop deletes it itself.
    RTTIObject* object = type->CreateObject();
    ASSERT_NE(object, nullptr) << name;
    auto* notification = static_cast<MissionNotification*>(object);
    EXPECT_EQ(notification->GetMission(), nullptr) << name;
    notification->Trigger();  // belongs to nobody: nothing happens
    delete notification;
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(Notifications, ACutsceneNotificationFiresWhenItsCutsceneEnds) {
  StartMission("Quest", "m");
  const std::string text = std::string("1 Cutscene{Name=Intro;") + kHalfSecond + "}";
  // The file starts with the text's length as four raw bytes, which do not count themselves,
  // followed by the text.
  const u32 count = u32(text.size());
  PutFile("Intro.Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
  ASSERT_NE(CreateIndieFile("Intro.Ctsn", RsTypeOf<Cutscene>::Descriptor()), nullptr);
  CutsceneManager::Create();
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* intro = manager->CreateCutscene(Cutscene::FindByName("Intro"));
  ASSERT_NE(intro, nullptr);
  manager->StartCutscene(intro);
  lua_pushlightuserdata(state, intro);
  lua_setglobal(state, "intro");
  // The callback logs the name given here, not the name of the cutscene.
  ASSERT_NE(Pointer("game.NotifyOnCutsceneDone(intro, 'IntroDone', m)"), nullptr);
  EXPECT_EQ(manager->GetListenerCount(), 1u);
  manager->Tick(0.25f);
  EXPECT_EQ(TakeLog(), "") << "a quarter second into a half-second cutscene";
  // The play starts a tick after it is asked for and ends once its
  // timeline has run out.
  std::string log;
  // Starts at 1 for the tick already made, so it ends as the total number of ticks. Firing on the
  // fourth gives 4, one second in all; a cutscene that never ends stops the loop at 8 with an
  // empty log and fails the checks.
  int ticks = 1;
  for (; ticks < 8 && log.empty(); ++ticks) {
    manager->Tick(0.25f);
    log = TakeLog();
  }
  EXPECT_EQ(log, "OnCutsceneDone IntroDone");
  EXPECT_LE(ticks, 4);
  // The notification leaves the manager as it fires, with no mission tick needed.
  EXPECT_EQ(manager->GetListenerCount(), 0u);
  CutsceneManager::Destroy();
}

TEST_F(Notifications, TheBattleResultTagSaysWonOrLost) {
  // A message nobody filled in counts as lost. This is also the tag that the message notification
  // passes to its callback.
  BattleResultMessage result;
  EXPECT_STREQ(result.GetDetailName().Text(), "Lost");
  result.won = true;
  EXPECT_STREQ(result.GetDetailName().Text(), "Won");
}

TEST_F(Notifications, ACallbackMayEndItsOwnMissionWhileItsMessageIsDelivered) {
  // The entity's delivery still holds the second listener when the first
  // one's callback ends the mission that owns both.
  StartMission("Quest", "m");
  Entity* hero = MakeEntity("hero");
  ASSERT_NE(Pointer("game.NotifyOnKilled(hero, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnMessageReceived(hero, 'KilledMessage', m)"), nullptr);
  // The Hook runs after the callback has been logged, so "OnKilled hero" is still recorded
  // although the mission ends inside that same callback.
  Run("Hook = function(self) game.EndMission(self, true) end");
  Send<KilledMessage>(hero);
  EXPECT_EQ(TakeLog(), "OnKilled hero") << "the ended mission's second notification stays quiet";
  // The ended mission leaves the root's active children at once, but its memory and its remaining
  // listener stay until the tick below.
  EXPECT_EQ(rules.root->GetActiveChildren().Count(), 0u);
  Tick();  // frees the ended mission
  EXPECT_EQ(hero->GetListeners().Count(), 0u) << "the mission's notifications went with it";
  // Sent after the mission has been freed, to show that delivery no longer reaches any of its
  // notifications.
  Send<KilledMessage>(hero);
  EXPECT_EQ(TakeLog(), "");
}
