/*
 * Tests how CoPlayerCelebration queues, starts and ends celebrations, and how Lua asks for them. A
 * request stays pending while a cutscene, a battle or an interaction holds the player; once free
 * it starts, changes the state name, and after its end a CelebrationDoneMessage with its id
 * reaches the hero's listeners. The fixture puts the component on a hero and records those
 * messages, so tests can block and release the player, step the world and compare pending count,
 * state and ids. Battle flow state and camera manager are reached through global accessors, so
 * TearDown resets them.
 */
#include "game/interaction/co_player_celebration.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "camera/camera_manager.h"
#include "core/math/quat.h"
#include "object/reflection/attribute.h"
#include "cutscene/cutscene.h"
#include "effects/effect.h"
#include "effects/effect_ref.h"
#include "game/battle/battle_state.h"
#include "game/interaction/celebration_done_message.h"
#include "game/interaction/co_trick_or_treat.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "tests/support/lua_call_results.h"

namespace {

using worldobjecttest::WorldObjectFixture;

// "<id>" of every celebration message its entity receives, and the entity
// each names.
class CelebrationHeard : public RTTIObject {
public:
  // Filters by type before the cast, because a listener may be handed other messages as well. An
  // id without text is stored as an empty string, since a std::string can't be built from null.
  // The entity field keeps only what the latest message named.
  void HandleMessage(Message* message) override {
    if (message == nullptr || !IsA(message->GetType(), CelebrationDoneMessage::GetStaticType())) return;
    auto* done = static_cast<CelebrationDoneMessage*>(message);
    ids.push_back(done->celebrationId.Text() != nullptr ? done->celebrationId.Text() : "");
    entity = done->entity.Get();
  }
  std::vector<std::string> ids;
  Entity* entity = nullptr;
};

// Formatter handed to LuaCallResults; it describes a value by its Lua type alone.
std::string CelebrationLuaValue(lua_State* state, int index) { return lua_typename(state, lua_type(state, index)); }

class PlayerCelebrationTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before its world is used.
    if (HasFatalFailure()) return;
    hero = Player(vec3(0, 0, 0));
    celebration =
        static_cast<CoPlayerCelebration*>(hero->AddComponentOfType(CoPlayerCelebration::GetStaticType()));
    hero->AddListener(&heard);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed SetUp, when hero may still be null. The
    // listener is a member of this fixture, so it is taken off the hero before the base tears its
    // world down.
    if (hero != nullptr) hero->RemoveListener(&heard);
    // A battle state left set would block the celebrations of whichever test runs next in this
    // process.
    GetBattleFlowState().state = kBATTLE_Idle;
    GetBattleFlowState().requestedState = kBATTLE_Idle;
    if (CameraManager::Get() != nullptr) CameraManager::Destroy();
    WorldObjectFixture::TearDown();
  }
  std::string State() const { return celebration->GetStateName().Text(); }
  // 0: a battle runs, 1: a battle is requested, 2: the player interacts.
  void Block(int which, bool on) {
    // A value other than kBATTLE_Idle in either field is what blocks; switching off writes idle
    // back to the same field.
    if (which == 0) GetBattleFlowState().state = on ? BattleState(2) : kBATTLE_Idle;
    if (which == 1) GetBattleFlowState().requestedState = on ? BattleState(1) : kBATTLE_Idle;
    if (which != 2) return;
    // The mailbox is made on first use and kept, so that the later call with on == false ends the
    // interaction with the same entity that began it.
    if (mailbox == nullptr) {
      mailbox = Thing("CelebrationMailbox", vec3(1, 0, 0));
      mailbox->AddComponentOfType(CoInteraction::GetStaticType());
    }
    if (on)
      controller->BeginInteraction(mailbox);
    else
      controller->EndInteraction(mailbox);
  }

  Entity* hero = nullptr;
  CoPlayerCelebration* celebration = nullptr;
  CelebrationHeard heard;
  Entity* mailbox = nullptr;
};

TEST_F(PlayerCelebrationTest, TheCelebrationsDefaultsAndAttributes) {
  EXPECT_TRUE(celebration->AllowEnemy);
  EXPECT_TRUE(celebration->CameraFraming);
  EXPECT_EQ(celebration->GetCelebrationKind(), CoPlayerCelebration::kKindNone);
  EXPECT_EQ(State(), "CoPlayerCelebration::Idle");
  const Array<Attribute*>* own = CoPlayerCelebration::GetAttributes();
  const u32 base = CoInteraction::GetAttributes()->Count();
  const char* names[] = {"GetItemAnimation",        "GetItemEffect",        "LevelUpAnimation", "LevelUpEffect",
                         "ZuzirezFanfareAnimation", "ZuzirezFanfareEffect"};
  // The list also counts the base's attributes, so exactly six may be added; the loop then looks
  // each of them up by its interned name.
  ASSERT_EQ(own->Count(), base + 6);
  for (const char* name : names) {
    bool found = false;
    for (const Attribute* attribute : *own) found = found || attribute->Name == Name::Intern(name);
    EXPECT_TRUE(found) << name;
  }
}

// Each gate keeps a request waiting; none of them loses it.
TEST_F(PlayerCelebrationTest, ARequestWaitsWhileACutsceneABattleOrAnInteractionHoldsThePlayer) {
  const char* cases[] = {"battle running", "battle requested", "player interacting"};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(cases[which]);
    // The listener serves all three passes, and each must end with exactly one id.
    heard.ids.clear();
    Block(which, true);
    EXPECT_FALSE(celebration->CanStartCelebration());
    celebration->RequestCelebration(CoPlayerCelebration::kKindLevelUp);
    EXPECT_EQ(State(), "CoPlayerCelebration::Idle");
    ASSERT_EQ(celebration->GetPendingKinds().Count(), 1u);
    if (which == 2) {
      // (The battle flow's own tick would end a battle state set by hand.)
      Step(3);
      EXPECT_EQ(celebration->GetPendingKinds().Count(), 1u) << "still held";
    }
    // Releasing the gate is enough for CanStartCelebration to turn true, but the waiting request
    // is taken up by the steps that follow.
    Block(which, false);
    EXPECT_TRUE(celebration->CanStartCelebration());
    Step(3);
    EXPECT_EQ(celebration->GetPendingKinds().Count(), 0u);
    EXPECT_EQ(heard.ids, std::vector<std::string>{"LevelUpID"});
  }
}

// Two requests during a cutscene play in order after it, one per update,
// each followed by its own message, the id emptied after each.
TEST_F(PlayerCelebrationTest, RequestsMadeDuringACutscenePlayInOrderEachWithItsOwnMessage) {
  UseAllAchievements();
  RegisterCutsceneType();
  // The second shot at 0.5 keeps the cutscene running long enough for both requests to be made
  // while it plays. Its type is registered beforehand so that the text can be loaded as a
  // Cutscene.
  resources->PutTextResource("Cutscenes/Hold.Ctsn", RsTypeOf<Cutscene>::Descriptor(), "Cutscene{Name=Hold;CutsceneMode=true;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};}");
  CutsceneManager::Create();
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* hold = manager->CreateCutscene(Cutscene::FindByName("Cutscenes/Hold"));
  ASSERT_NE(hold, nullptr);
  manager->StartCutscene(hold);
  ASSERT_TRUE(CutsceneManager::IsCutscenePlaying());
  celebration->RequestCelebration(CoPlayerCelebration::kKindZuzirez);
  celebration->RequestCelebration(CoPlayerCelebration::kKindLevelUp);
  ASSERT_EQ(celebration->GetPendingKinds().Count(), 2u);
  // Waits for the cutscene to end by itself, with 60 steps as the limit, so a hanging cutscene
  // fails the next assertion instead of looping forever.
  for (int i = 0; i < 60 && CutsceneManager::IsCutscenePlaying(); ++i) Step();
  ASSERT_FALSE(CutsceneManager::IsCutscenePlaying());
  std::vector<std::string> states;
  std::vector<size_t> heardAt;
  // State and message count are sampled after every step, which pins each message to its step. Two
  // steps would do for the two messages; the other six show that nothing more is sent.
  for (int i = 0; i < 8; ++i) {
    Step();
    states.push_back(State());
    heardAt.push_back(heard.ids.size());
  }
  EXPECT_EQ(heard.ids, (std::vector<std::string>{"ZuzirezFanfareID", "LevelUpID"}));
  EXPECT_EQ(heard.entity, hero);
  EXPECT_TRUE(celebration->GetCelebrationId().IsEmpty());
  EXPECT_EQ(celebration->GetCelebrationKind(), CoPlayerCelebration::kKindNone);
  // Without animations a sequence ends in the step it starts; its message
  // comes with the next step, which starts the next request.
  // The first starts in the step the cutscene ends in.
  EXPECT_EQ(heardAt[0], 1u);
  EXPECT_EQ(heardAt[1], 2u);
  EXPECT_EQ(heardAt[7], 2u);
  EXPECT_EQ(states[7], "CoPlayerCelebration::Idle");
}

TEST_F(PlayerCelebrationTest, ThePlayerTurnsToTheCameraOnTheHorizontalPlane) {
  struct Case {
    const char* what;
    vec3 camera;
    vec3 facing;
  };
  // Height is dropped before normalising: (3, 5, 4) becomes (3, 0, 4) with length 5, hence (0.6,
  // 0, 0.8). Straight above nothing horizontal remains, and the expected facing is the fixed
  // direction (0, 0, -1).
  const Case cases[] = {
      {"beside and above", vec3(3, 5, 4), vec3(0.6f, 0, 0.8f)},
      {"straight above", vec3(0, 9, 0), vec3(0, 0, -1)},
  };
  CameraManager* cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
  // The hero must be registered as a viewer before a stack can be found for it; slot 0 then needs
  // both a camera and the enabled flag.
  cameras->RegisterViewer(hero);
  Entity* camera = Thing("CelebrationCamera");
  CameraStack* stack = cameras->FindViewerStack(hero);
  ASSERT_NE(stack, nullptr);
  stack->slots[0].camera.Assign(camera);
  stack->slots[0].enabled = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass starts from a yaw of 45 degrees, which matches neither expected facing, so a
    // celebration that doesn't turn the player fails.
    hero->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 45, 0)));
    camera->GetComponent<CoTransform>()->SetWorldPosition(c.camera);
    ASSERT_EQ(stack->GetActiveCamera(), camera);
    celebration->RequestCelebration(CoPlayerCelebration::kKindLevelUp);
    Step(10);
    const quat expected = quat::LookRotation(c.facing, vec3(0, 1, 0));
    const quat turned = hero->GetComponent<CoTransform>()->GetWorldRotation();
    // A quaternion and its negation are the same rotation, so the absolute dot product is compared
    // with 1. It is the cosine of half the angle between them, which makes 1e-4 a tolerance of
    // about 1.6 degrees.
    const f32 dot = expected.x * turned.x + expected.y * turned.y + expected.z * turned.z + expected.w * turned.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4f);
    EXPECT_EQ(State(), "CoPlayerCelebration::Idle");
  }
}

// Adds a Lua state with the two script functions and two globals: hero, which has the celebration
// component, and plain, which doesn't. Both are light userdata, bare pointers that Lua doesn't
// own, so the state is closed before the base removes the entities.
class PlayerCelebrationScriptTest : public PlayerCelebrationTest {
protected:
  void SetUp() override {
    PlayerCelebrationTest::SetUp();
    if (HasFatalFailure()) return;
    UseAllAchievements();
    RegisterEffectType();
    resources->PutTextResource("Effects/Sparkle.Effct", RsTypeOf<Effect>::Descriptor(), "Effect{}");
    state = luaL_newstate();
    lua_register(state, "PlayerGetsItem", &Game_PlayerGetsItem);
    lua_register(state, "PlayerGetsZuzirez", &Game_PlayerGetsZuzirez);
    lua_pushlightuserdata(state, hero);
    lua_setglobal(state, "hero");
    Entity* plain = Thing("CelebrationPlain");
    lua_pushlightuserdata(state, plain);
    lua_setglobal(state, "plain");
  }
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    PlayerCelebrationTest::TearDown();
  }
  lua_State* state = nullptr;
};

// Wrong counts, non-entities, entities without the component and empty
// effect names change nothing; good calls request their celebration.
TEST_F(PlayerCelebrationScriptTest, TheScriptFunctionsCheckTheirArgumentsAndRequestTheirCelebration) {
  struct Case {
    const char* call;
    const char* state;  // the celebration state after the call
    const char* heard;  // the id of the message two steps later, null: none
  };
  // The first twelve calls must be refused and the last four accepted. The effect may be a path or
  // a {'Resource', path} table, but not a number. The id is optional and laxer: a 5 there doesn't
  // stop the celebration, whose message then carries an empty id, just as when it is left out.
  const Case cases[] = {
      {"PlayerGetsItem(hero)", "Idle", nullptr},
      {"PlayerGetsItem(hero, 'Effects/Sparkle', 'a', 'b')", "Idle", nullptr},
      {"PlayerGetsItem(hero, '')", "Idle", nullptr},
      {"PlayerGetsItem(hero, 7)", "Idle", nullptr},
      {"PlayerGetsItem(hero, nil, 'Id')", "Idle", nullptr},
      {"PlayerGetsItem(plain, 'Effects/Sparkle')", "Idle", nullptr},
      {"PlayerGetsItem(42, 'Effects/Sparkle')", "Idle", nullptr},
      {"PlayerGetsItem(nil, 'Effects/Sparkle')", "Idle", nullptr},
      {"PlayerGetsZuzirez()", "Idle", nullptr},
      {"PlayerGetsZuzirez(hero, 1)", "Idle", nullptr},
      {"PlayerGetsZuzirez(plain)", "Idle", nullptr},
      {"PlayerGetsZuzirez('NoSuchEntity')", "Idle", nullptr},
      {"PlayerGetsItem(hero, 'Effects/Sparkle', 'GotLantern')", "GettingItem", "GotLantern"},
      {"PlayerGetsItem(hero, {'Resource', 'Effects/Sparkle'}, 5)", "GettingItem", ""},
      {"PlayerGetsItem(hero, 'Effects/Sparkle')", "GettingItem", ""},
      {"PlayerGetsZuzirez(hero)", "ZuzirezFanfare", "ZuzirezFanfareID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Cleared before each call so that a valid effect afterwards can only come from this call. The
    // fanfare leaves it empty, which is why validity is expected for GettingItem alone.
    celebration->GetItemEffect = RsRef<Effect>();
    heard.ids.clear();
    EXPECT_EQ(LuaCallResults(state, c.call, &CelebrationLuaValue), "#0");
    // Checked before any step: with nothing holding the player, an accepted call starts its
    // celebration at once, so nothing is pending either.
    EXPECT_EQ(State(), std::string("CoPlayerCelebration::") + c.state);
    EXPECT_EQ(celebration->GetPendingKinds().Count(), 0u);
    EXPECT_EQ(celebration->GetItemEffect.IsValid(), std::string(c.state) == "GettingItem");
    // Two steps let the celebration end and its message arrive, and leave the component ready for
    // the next case.
    Step(2);
    if (c.heard == nullptr)
      EXPECT_TRUE(heard.ids.empty());
    else
      EXPECT_EQ(heard.ids, std::vector<std::string>{c.heard});
  }
}

}  // namespace
