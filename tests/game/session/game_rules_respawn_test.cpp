// The rules bring killed entities back at respawn points and restart the
// game from a save text: a headless simulation with test prototypes, and
// rules whose players are plain entities with a recording controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/text_output_data_stream.h"
#include "game/interaction/co_interaction.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/save_game_data.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "tests/game/session/global_simulation_swap.h"
#include "tests/support/log_capture.h"
#include "ui/hud.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace {

// The largest finite f32 marks a respawner whose entity is alive. A kill puts the countdown below
// it, so comparing with it picks out the respawners that are counting down.
constexpr f32 kAlive = 3.4028235e38f;

// What the rules and the controllers were told, in order.
std::vector<std::string> g_events;

// One call of a controller's OnEntityRespawned. The pointers are compared by address only, so a
// notice says nothing about whether an entity still exists.
struct RespawnNotice {
  Entity* told;  // the entity whose controller heard of it
  Entity* oldEntity;
  Entity* newEntity;
  s32 team;
  s32 kind;
};
// Controllers are made by their type's factory, which hands them no recorder, so they write to
// globals that SetUp clears.
std::vector<RespawnNotice> g_notices;

// A player controller that notes the state it is put in and the respawns
// it hears of.
class RespawnTestController : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "RespawnTestController";
  // Naming CoControllerPlayer as the base type is what lets a lookup of that component find this
  // controller on an entity.
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RespawnTestController>(&CoControllerPlayer::GetStaticType,
                                                   &ClassFactory<RespawnTestController>,
                                                   &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
  }
  // Runs after the base constructor, so the object ends up with this type and not the base's.
  RespawnTestController() { Type = GetStaticType(); }
  // Only notes the call and does not pass it on to the base class.
  void EnterNamedState() override { g_events.push_back("named state"); }
  void OnEntityRespawned(Entity* oldEntity, Entity* newEntity, s32 team, s32 kind) override {
    g_notices.push_back({GetOwner(), oldEntity, newEntity, team, kind});
  }
};

// The arguments of one SpawnPlayer call, copied so that they can be checked after the restart is
// over. The last field holds what IsRestarting answered during the call.
struct SpawnCall {
  s32 team;
  vec3 position;
  quat orientation;
  std::u16string name;
  s32 indexInTeam;
  u32 carried;
  s32 playerIndex;
  s32 difficulty;
  bool restarting;
};

// Real rules with recording hooks: most overrides note an event, and those that have real work to
// do then call the base. The using lines make base members public so that tests can look at the
// respawner list directly.
class RespawnTestRules : public GameRules {
public:
  using GameRules::m_respawners;
  using GameRules::Respawn;

  void SpawnPlayer(s32 team, const vec3& position, const quat& orientation, PlayerSetupData* player,
                   s32 indexInTeam, u32 carried, s32 playerIndex, s32 difficulty, Entity*& out) override {
    g_events.push_back("spawn player");
    // The name is copied out of the setup data here, with an empty name standing for no setup
    // data.
    spawns.push_back({team, position, orientation, player != nullptr ? std::u16string(player->name.CStr()) : u"",
                      indexInTeam, carried, playerIndex, difficulty, IsRestarting()});
    out = MakePlayer(team, position);
  }
  void OnRestartBegin() override {
    g_events.push_back("restart begins");
    // Off by default. When on, a restart that still read its text through one of these fields
    // would find 4096 letters and no save record.
    if (replaceTextsOnBegin) {
      // The texts the restart may have been handed move elsewhere.
      m_levelCheckpointText = String(std::string(4096, 'x').c_str());
      m_missionCheckpoint.SerializedCheckpoint = String(std::string(4096, 'y').c_str());
    }
  }
  void OnRestartPlayerCreated(InputDataStream&) override { g_events.push_back("player created"); }
  void ResumeMissions() override {
    g_events.push_back("resume missions");
    GameRules::ResumeMissions();
  }

  // A plain player entity: transform, a team unless -1, the recording
  // controller; in the game world's Player domain.
  Entity* MakePlayer(s32 team, const vec3& position) {
    // The Player domain matters: a restart empties it, so entities made here are the ones it
    // queues for deletion.
    Entity* entity = Entity::Create(Name::Intern("RespawnTestPlayer"), SimulationManager::Get()->GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    entity->AddComponent(transform);
    transform->SetWorldPosition(position);
    if (team >= 0) {
      auto* teamComponent = static_cast<CoTeam*>(CoTeam::GetStaticType()->CreateObject());
      teamComponent->Team = team;
      entity->AddComponent(teamComponent);
    }
    entity->AddComponent(static_cast<Component*>(RespawnTestController::GetStaticType()->CreateObject()));
    return entity;
  }

  // Step 9 of the rules' tick: the respawners that count down, last first.
  void StepRespawners(f32 dt) {
    // Goes backwards because an update may take its own entry out and append the new entity's.
    // With four entries, respawning index 1 shifts the later ones down, but index 0 is still next.
    // The second bounds check covers a list that has shrunk by more than the current entry.
    for (u32 i = m_respawners.Count(); i-- > 0;)
      if (i < m_respawners.Count() && m_respawners[i].countdown < kAlive) UpdateRespawner(m_respawners[i], dt, i);
  }

  void OnEntityRespawned(Entity* oldEntity, Entity* newEntity, s32 team, s32 kind) override {
    g_events.push_back("entity respawned");
    GameRules::OnEntityRespawned(oldEntity, newEntity, team, kind);
  }

  // Lets a test use the same rules again after a checkpoint death has asked for a restart.
  void ClearRestartRequests() { m_restartFromLevelCheckpoint = m_restartFromMissionCheckpoint = 0; }
  void SetCheckpointTimer(f32 seconds) { m_checkpointTimer = seconds; }
  void SetMissionCheckpointText(const String& text) { m_missionCheckpoint.SerializedCheckpoint = text; }

  bool replaceTextsOnBegin = false;
  std::vector<SpawnCall> spawns;
};

// RespawnWolf has RespawnCreature as its parent, which the filter tests need; RespawnHero and
// RespawnImp share nothing but BaseEntity. Only the last prototype carries a controller, so the
// others respawn without one to tell.
const char* const kPrototypes =
    "Prototype RespawnCreature : BaseEntity { Add CoTransform { } }\n"
    "Prototype RespawnWolf : RespawnCreature { }\n"
    "Prototype RespawnHero : BaseEntity { Add CoTransform { } }\n"
    "Prototype RespawnImp : BaseEntity { Add CoTransform { } }\n"
    "Prototype RespawnWithController : BaseEntity { Add CoTransform { } Add RespawnTestController { } }\n";

class RespawnTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_events.clear();
    g_notices.clear();
    // The global simulation is swapped first, so that whatever asks for it during the steps below
    // gets this test's own.
    m_globalSimulation.Install(&simulation);
    simulation.Init();
    simulation.CreateWorlds();
    RegisterBuiltinPrototypes();
    // Asking for the static types before the parse makes them known; the prototype text refers to
    // CoTransform and RespawnTestController by name.
    CoTransform::GetStaticType();
    CoTeam::GetStaticType();
    RespawnTestController::GetStaticType();
    // Needs the builtin prototypes registered above, since the text derives from BaseEntity. The
    // parsed prototypes are collected in m_defined for TearDown to release.
    ASSERT_TRUE(ParsePrototypeText(kPrototypes, u32(std::strlen(kPrototypes)), m_defined, false, "respawn.proto"));
    domain = new Domain(Name::Intern("RespawnTestDomain"));
    rules = new RespawnTestRules();
  }

  void TearDown() override {
    // Takes things down roughly in reverse: the rules go while the entities they listen to still
    // exist, the prototypes go after the simulation and its destroyed components, and the global
    // simulation is restored last.
    delete rules;
    delete domain;
    if (SceneGraph::Get() != nullptr) DestroySceneGraph();
    simulation.Shutdown();
    FlushDestroyedComponents();
    ReleaseDefinedPrototypes(m_defined);
    m_globalSimulation.Restore();
  }

  // An entity of the prototype in the test domain at `position`, with a
  // team component unless `team` is -1.
  Entity* Spawn(const char* prototype, s32 team = -1, const vec3& position = vec3(0, 0, 0)) {
    Entity* entity = CreateEntityFromPrototype(simulation.GetWorld(WORLD_Game), FindPrototypeByName(prototype), domain,
                                               true, position, quat::Identity());
    // An EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. The null check below keeps the helper from using a failed result.
    EXPECT_NE(entity, nullptr) << prototype;
    if (entity != nullptr && team >= 0) {
      auto* teamComponent = static_cast<CoTeam*>(CoTeam::GetStaticType()->CreateObject());
      teamComponent->Team = team;
      entity->AddComponent(teamComponent);
    }
    return entity;
  }

  // Sends the message that reports a death and does nothing else. The entity itself is not
  // deleted, so tests can go on comparing its pointer and must queue its deletion themselves where
  // that matters.
  static void Kill(Entity* entity) {
    auto* killed = static_cast<KilledMessage*>(KilledMessage::GetStaticType()->CreateObject());
    killed->m_entity0.Assign(entity);
    Message* message = killed;
    SendMessage(&message, entity);
  }

  // True while the rules are in the entity's listener list, and so would hear of its death. The
  // cast gives the base pointer that the list is searched for.
  bool Listens(Entity* entity) const {
    return entity->GetListeners().Find(static_cast<RTTIObject*>(rules)) >= 0;
  }

  Entity* RespawnerEntity(u32 index) { return rules->m_respawners[index].entity.Get(); }

  // For entities with a transform only; the component is used without a check.
  static vec3 PositionOf(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }

  LvSimulationManager simulation;
  Domain* domain = nullptr;
  RespawnTestRules* rules = nullptr;

private:
  GlobalSimulationSwap m_globalSimulation;
  Array<RTTIPrototype*> m_defined;
};

// ---- Respawns ---------------------------------------------------------------

TEST_F(RespawnTest, AKilledEntityComesBackAfterItsDelayAtTheFirstPointThatServesIt) {
  // Points in list order; each case names the first that must serve it.
  rules->SetRespawnPoint(vec3(1, 0, 0), quat::Identity(), Name::Intern("RespawnHero"), -1, -1);
  // Serves only team 5, or a respawner that has no team.
  rules->SetRespawnPoint(vec3(2, 0, 0), quat::Identity(), Name(), 5, -1);
  rules->SetRespawnPoint(vec3(3, 0, 0), quat(0, 1, 0, 0), Name::Intern("RespawnCreature"), 3, -1);
  rules->SetRespawnPoint(vec3(4, 0, 0), quat::Identity(), Name(), -1, 2);
  // The catch-all: the test prototypes descend from BaseEntity, so a respawner that no earlier
  // point takes ends up here.
  rules->SetRespawnPoint(vec3(5, 0, 0), quat::Identity(), Name::Intern("BaseEntity"), -1, -1);
  struct Case {
    const char* what;
    const char* prototype;
    s32 team;
    s32 playerIndex;
    f32 expectedX;
  };
  // Traced for the wolf of team 3: point 1 wants a RespawnHero, point 2 wants team 5, point 3
  // wants a RespawnCreature of team 3 and the wolf's parent fits, so x is 3. The imp of team 4
  // with index 1 also passes point 3 by, fails point 4 on the index 2, and lands at x 5.
  const Case cases[] = {
      {"a filter matches a parent prototype", "RespawnWolf", 3, -1, 3},
      {"a point's team -1 serves every team", "RespawnHero", 7, -1, 1},
      {"a respawner without team accepts every team's point", "RespawnImp", -1, -1, 2},
      {"the player index picks its point", "RespawnImp", 4, 2, 4},
      {"another player index passes it", "RespawnImp", 4, 1, 5},
      {"player index -1 accepts every point", "RespawnImp", 4, -1, 4},
  };
  for (const Case& c : cases) {
    g_events.clear();
    // Starts at x -9, where no point is, so an unmoved entity cannot pass the position check.
    Entity* entity = Spawn(c.prototype, c.team, vec3(-9, 0, 0));
    ASSERT_NE(entity, nullptr);
    rules->RegisterEntityForRespawn(entity, c.playerIndex, 4.0f, false);
    EXPECT_TRUE(Listens(entity)) << c.what;
    EXPECT_FALSE(rules->IsRespawnPending(entity)) << c.what;

    Kill(entity);
    // The rules stop listening at the first kill, so a second kill message could not start the
    // countdown again.
    EXPECT_FALSE(Listens(entity)) << c.what;
    EXPECT_TRUE(rules->IsRespawnPending(entity)) << c.what;
    // Three steps of 1 s leave 1 s of the 4 s delay, and the respawner must still hold the old
    // entity.
    for (int second = 0; second < 3; ++second) rules->StepRespawners(1.0f);
    ASSERT_EQ(rules->GetRespawners().Count(), 1u) << c.what;
    EXPECT_EQ(RespawnerEntity(0), entity) << c.what << ": not back before 4 s";

    // The fourth step uses up the delay. The old respawner goes and the new entity's takes its
    // place, so the count stays 1.
    rules->StepRespawners(1.0f);
    ASSERT_EQ(rules->GetRespawners().Count(), 1u) << c.what;
    Entity* back = RespawnerEntity(0);
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_NE(back, entity) << c.what;
    EXPECT_EQ(back->GetPrototypeName(), Name::Intern(c.prototype)) << c.what;
    EXPECT_EQ(back->GetDomain(), domain) << c.what;
    EXPECT_EQ(PositionOf(back).x, c.expectedX) << c.what;
    // The new entity is registered in turn, alive, with the same settings.
    const RespawnerRecord& again = rules->GetRespawners()[0];
    EXPECT_EQ(again.playerIndex, c.playerIndex) << c.what;
    EXPECT_EQ(again.delay, 4.0f) << c.what;
    EXPECT_EQ(again.countdown, kAlive) << c.what;
    EXPECT_TRUE(Listens(back)) << c.what;
    EXPECT_EQ(g_events, std::vector<std::string>{"entity respawned"}) << c.what;

    // Leaves the list empty so that the next case finds its own respawner at index 0. The entities
    // are only queued for deletion until the flush.
    rules->RemoveAllRespawners();
    entity->QueueDelete();
    back->QueueDelete();
    simulation.GetWorld(WORLD_Game)->FlushDeletions();
  }
}

TEST_F(RespawnTest, ARespawnTakesThePointsOrientationAndTellsTheOldEntitysTeamAndKind) {
  rules->SetRespawnPoint(vec3(1, 2, 3), quat(0, 1, 0, 0), Name(), -1, -1);
  Entity* entity = Spawn("RespawnWithController", 6);
  rules->RegisterEntityForRespawn(entity, -1, 0.0f, false);
  // The entity is alive and no time is stepped: the whole respawn happens inside this call.
  Entity* back = rules->RespawnNow(entity);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back, entity);
  EXPECT_EQ(back->GetComponent<CoTransform>()->GetWorldRotation(), quat(0, 1, 0, 0));
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].told, entity) << "the old entity's controller hears of it";
  EXPECT_EQ(g_notices[0].oldEntity, entity);
  EXPECT_EQ(g_notices[0].newEntity, back);
  EXPECT_EQ(g_notices[0].team, 6);
  EXPECT_EQ(g_notices[0].kind, 0);
  // RespawnNow of a living entity lets go of it.
  EXPECT_FALSE(Listens(entity));
  EXPECT_FALSE(rules->IsRegisteredForRespawn(entity));
  EXPECT_TRUE(rules->IsRegisteredForRespawn(back));
}

TEST_F(RespawnTest, ARespawnWithoutPointPrototypeOrDomainCreatesNothingAndDropsTheRespawner) {
  struct Case {
    const char* what;
    bool point;
    bool prototypeKnown;
    bool domainKnown;
  };
  const Case cases[] = {
      {"no matching point", false, true, true},
      {"no prototype of the name", true, false, true},
      {"no domain of the name", true, true, false},
  };
  for (const Case& c : cases) {
    rules->RemoveAllRespawnPoints();
    // A point open to anyone, or one that takes only RespawnHero, which a RespawnWolf does not
    // descend from.
    if (c.point)
      rules->SetRespawnPoint(vec3(1, 0, 0), quat::Identity(), Name(), -1, -1);
    else
      rules->SetRespawnPoint(vec3(1, 0, 0), quat::Identity(), Name::Intern("RespawnHero"), -1, -1);
    Entity* entity = Spawn("RespawnWolf");
    // Renamed before registering, because the respawner notes the prototype name at that moment.
    if (!c.prototypeKnown) entity->SetPrototypeName(Name::Intern("RespawnNoSuchPrototype"));
    rules->RegisterEntityForRespawn(entity, -1, 1.0f, false);
    // Renamed after registering, so the domain name the respawner has noted no longer leads to a
    // domain.
    if (!c.domainKnown) domain->SetName(Name::Intern("RespawnRenamedDomain"));
    Kill(entity);
    // The killed entity still counts here, so an equal count after the step proves that no new one
    // was made.
    const u32 entitiesBefore = domain->GetEntityCount();
    rules->StepRespawners(1.0f);
    EXPECT_EQ(rules->GetRespawners().Count(), 0u) << c.what;
    EXPECT_EQ(domain->GetEntityCount(), entitiesBefore) << c.what;
    EXPECT_TRUE(g_notices.empty()) << c.what;
    if (!c.domainKnown) domain->SetName(Name::Intern("RespawnTestDomain"));
  }
}

TEST_F(RespawnTest, ADeathThatLoadsTheCheckpointDarkensTheScreenAndAsksForARestart) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  struct Case {
    const char* what;
    f32 delay;
    f32 holdBefore;
    f32 expectedHold;
    f32 expectedRate;
  };
  // The hold is half the delay unless a longer one is already set: 4 s gives 2, and an earlier 3
  // stays 3. The rate is one over the other half less 0.00001, about 0.5 for 4 s. Without a delay
  // the divisor is 0.00001 itself, which avoids a division by zero and darkens the screen
  // practically at once.
  const Case cases[] = {
      {"dark from half the delay on", 4.0f, 0.0f, 2.0f, 1.0f / (2.0f - 0.00001f)},
      {"a longer hold stays", 4.0f, 3.0f, 3.0f, 1.0f / (2.0f - 0.00001f)},
      {"no delay: at once", 0.0f, 0.0f, 0.0f, 1.0f / 0.00001f},
  };
  for (const Case& c : cases) {
    SceneTargets& fade = SceneGraph::Get()->GetTargets();
    // One scene graph serves all the cases, so the fade is set back before each.
    fade.SetAlpha(0.0f);
    fade.SetFadeOn(false);
    fade.SetRate(SceneTargets::kFadeInRate);
    fade.SetHold(c.holdBefore);
    // Registered first and without the flag: it must be the one respawner left when the flagged
    // one goes.
    Entity* other = Spawn("RespawnImp");
    Entity* entity = Spawn("RespawnHero");
    rules->RegisterEntityForRespawn(other, -1, 9.0f, false);
    rules->RegisterEntityForRespawn(entity, 0, c.delay, true);
    Kill(entity);
    EXPECT_TRUE(fade.IsFadeOn()) << c.what;
    EXPECT_EQ(fade.GetHold(), c.expectedHold) << c.what;
    EXPECT_FLOAT_EQ(fade.GetRate(), c.expectedRate) << c.what;
    // A checkpoint restart is no respawn.
    EXPECT_FALSE(rules->IsRespawnPending(entity)) << c.what;

    // With the 4 s delay, the first step of 3 s must not ask for the restart yet and the last
    // second must. Without a delay a single frame of 1/30 s is enough.
    if (c.delay > 1.0f) {
      rules->StepRespawners(c.delay - 1.0f);
      EXPECT_FALSE(rules->IsLevelCheckpointRestartRequested()) << c.what;
      rules->StepRespawners(1.0f);
    } else {
      rules->StepRespawners(1.0f / 30);
    }
    EXPECT_TRUE(rules->IsLevelCheckpointRestartRequested()) << c.what;
    ASSERT_EQ(rules->GetRespawners().Count(), 1u) << c.what << ": only the flagged respawner goes";
    EXPECT_EQ(RespawnerEntity(0), other) << c.what;
    EXPECT_TRUE(g_notices.empty() && g_events.empty()) << c.what << ": nothing respawned";
    rules->RemoveAllRespawners();
    // The request stays set until it is cleared, and would otherwise make the next case's early
    // check fail.
    rules->ClearRestartRequests();
  }
}

TEST_F(RespawnTest, MessagesOtherThanAKillOfARespawnerChangeNothing) {
  Entity* entity = Spawn("RespawnHero");
  Entity* stranger = Spawn("RespawnHero");
  rules->RegisterEntityForRespawn(entity, -1, 2.0f, false);

  Message* other = static_cast<Message*>(DummyMessage::GetStaticType()->CreateObject());
  SendMessage(&other, entity);
  auto* strangerKilled = static_cast<KilledMessage*>(KilledMessage::GetStaticType()->CreateObject());
  // A real kill message, delivered to the registered entity but naming the stranger. The rules
  // have to go by the entity in the message, not by the one it was sent to.
  strangerKilled->m_entity0.Assign(stranger);
  Message* killed = strangerKilled;
  SendMessage(&killed, entity);

  EXPECT_EQ(rules->GetRespawners()[0].countdown, kAlive);
  EXPECT_TRUE(Listens(entity));
}

TEST_F(RespawnTest, RegisteringAgainChangesOnlyTheDelayAndTheFlag) {
  Entity* entity = Spawn("RespawnWolf", 3);
  rules->RegisterEntityForRespawn(entity, 1, 2.0f, false);
  // The team changes here and the next call passes another player index, so the checks below would
  // show it if registering again read either one anew.
  entity->GetComponent<CoTeam>()->Team = 8;
  rules->RegisterEntityForRespawn(entity, 5, 7.0f, true);
  ASSERT_EQ(rules->GetRespawners().Count(), 1u);
  const RespawnerRecord& respawner = rules->GetRespawners()[0];
  EXPECT_EQ(respawner.prototypeName, Name::Intern("RespawnWolf"));
  EXPECT_EQ(respawner.prototype, FindPrototypeByName("RespawnWolf"));
  EXPECT_EQ(respawner.domainName, Name::Intern("RespawnTestDomain"));
  EXPECT_EQ(respawner.team, 3);
  EXPECT_EQ(respawner.playerIndex, 1);
  EXPECT_EQ(respawner.delay, 7.0f);
  EXPECT_EQ(respawner.loadCheckpointOnDeath, 1);
  // One listener entry, not two, so a kill is not handled twice.
  EXPECT_EQ(entity->GetListeners().Count(), 1u);

  // Without a team component the respawner's team is -1.
  Entity* loner = Spawn("RespawnImp");
  rules->RegisterEntityForRespawn(loner, -1, 1.0f, false);
  EXPECT_EQ(rules->GetRespawners()[1].team, -1);
}

TEST_F(RespawnTest, SettingLoadOnDeathFlagsARespawnerOrRegistersTheEntityWithoutDelay) {
  Entity* registered = Spawn("RespawnHero");
  Entity* fresh = Spawn("RespawnHero");
  rules->RegisterEntityForRespawn(registered, 0, 3.0f, false);
  // Passes player index 2 to both. The registered entity keeps its index 0 and its 3 s delay and
  // only gains the flag; the fresh one is registered with index 2 and delay 0.
  rules->SetLoadCheckpointOnDeath(registered, 2, true);
  rules->SetLoadCheckpointOnDeath(fresh, 2, true);
  ASSERT_EQ(rules->GetRespawners().Count(), 2u);
  EXPECT_EQ(rules->GetRespawners()[0].loadCheckpointOnDeath, 1);
  EXPECT_EQ(rules->GetRespawners()[0].delay, 3.0f);
  EXPECT_EQ(rules->GetRespawners()[0].playerIndex, 0);
  EXPECT_EQ(RespawnerEntity(1), fresh);
  EXPECT_EQ(rules->GetRespawners()[1].delay, 0.0f);
  EXPECT_EQ(rules->GetRespawners()[1].playerIndex, 2);
  EXPECT_EQ(rules->GetRespawners()[1].loadCheckpointOnDeath, 1);
  EXPECT_TRUE(Listens(fresh));
}

TEST_F(RespawnTest, RespawnNowAnswersTheEntityItselfWhenItHasNoRespawner) {
  Entity* entity = Spawn("RespawnHero");
  // With no respawner there is nothing to bring back, so the caller gets its own argument again,
  // null included.
  EXPECT_EQ(rules->RespawnNow(entity), entity);
  EXPECT_EQ(rules->RespawnNow(nullptr), nullptr);
  EXPECT_FALSE(rules->IsRegisteredForRespawn(nullptr));
  EXPECT_FALSE(rules->IsRespawnPending(entity));
}

// Removal by deregistering moves the last respawner into the gap; a
// respawn or a checkpoint death keeps the order of the others.
TEST_F(RespawnTest, RespawnersLeaveTheListInTheirOwnOrder) {
  rules->SetRespawnPoint(vec3(0, 0, 0), quat::Identity(), Name(), -1, -1);
  struct Case {
    const char* what;
    int action;  // 0 deregister B, 1 respawn B now, 2 B dies with load-on-death
    const char* expected;
  };
  // Starting from ABCD without B: the swap moves D into the gap and gives ADC, while a respawn
  // closes the gap to ACD and appends the new entity, shown as b. A checkpoint death also closes
  // the gap but appends nothing.
  const Case cases[] = {
      {"deregistering swaps the last in", 0, "ADC"},
      {"a respawn keeps the order", 1, "ACDb"},
      {"a checkpoint death keeps the order", 2, "ACD"},
  };
  for (const Case& c : cases) {
    Entity* entities[4] = {Spawn("RespawnHero"), Spawn("RespawnHero"), Spawn("RespawnHero"), Spawn("RespawnHero")};
    // The flag is set on all four for the checkpoint case, yet only B is killed, so the others
    // stay alive in the list.
    for (Entity* entity : entities) rules->RegisterEntityForRespawn(entity, -1, 1.0f, c.action == 2);
    Entity* b = entities[1];
    if (c.action == 0) {
      rules->DeregisterEntityForRespawn(b);
      EXPECT_FALSE(Listens(b)) << c.what << ": a living entity is let go";
    } else if (c.action == 1) {
      rules->RespawnNow(b);
    } else {
      Kill(b);
      rules->StepRespawners(1.0f);
    }
    std::string order;
    for (u32 i = 0; i < rules->GetRespawners().Count(); ++i) {
      Entity* held = RespawnerEntity(i);
      // Any entity that is not one of the original four keeps this letter.
      char letter = 'b';  // a new entity
      for (int k = 0; k < 4; ++k)
        if (held == entities[k]) letter = char('A' + k);
      order += letter;
    }
    EXPECT_EQ(order, c.expected) << c.what;
    rules->RemoveAllRespawners();
    // Whichever way B left, and although the others left through the removal above, none of the
    // four may still be listened to.
    for (Entity* entity : entities) EXPECT_FALSE(Listens(entity)) << c.what;
  }
}

TEST_F(RespawnTest, DeregisteringAPrototypeRemovesOnlyItsLastRegisteredRespawner) {
  Entity* first = Spawn("RespawnWolf");
  Entity* second = Spawn("RespawnWolf");
  Entity* third = Spawn("RespawnWolf");
  Entity* other = Spawn("RespawnImp");
  for (Entity* entity : {first, second, third, other}) rules->RegisterEntityForRespawn(entity, -1, 1.0f, false);

  // Searches from the end, so the third wolf goes and the first two stay. It was next to last, so
  // the remaining order is the same whether the gap is closed by shifting or by swapping.
  rules->DeregisterPrototypeForRespawn(Name::Intern("RespawnWolf"));
  ASSERT_EQ(rules->GetRespawners().Count(), 3u);
  EXPECT_EQ(RespawnerEntity(0), first);
  EXPECT_EQ(RespawnerEntity(1), second);
  EXPECT_EQ(RespawnerEntity(2), other);
  EXPECT_FALSE(Listens(third));

  // Names are compared exactly here, unlike a respawn point's filter, which also accepts a parent
  // prototype.
  rules->DeregisterPrototypeForRespawn(Name::Intern("RespawnCreature"));
  EXPECT_EQ(rules->GetRespawners().Count(), 3u) << "a parent's name is not the respawner's prototype";
}

TEST_F(RespawnTest, TheRespawnIsToldToTheOldEntitysControllerElseTheNewOnes) {
  Entity* withController = Spawn("RespawnWithController");
  Entity* withController2 = Spawn("RespawnWithController");
  Entity* without = Spawn("RespawnHero");
  struct Case {
    const char* what;
    Entity* oldEntity;
    Entity* newEntity;
    Entity* told;
  };
  const Case cases[] = {
      {"the old entity has a controller", withController, withController2, withController},
      {"the old entity has none", without, withController2, withController2},
      {"no old entity", nullptr, withController2, withController2},
      {"neither has one", without, without, nullptr},
  };
  for (const Case& c : cases) {
    g_notices.clear();
    // Called directly, without a respawn, so team 4 and kind 9 can only come from these arguments.
    rules->OnEntityRespawned(c.oldEntity, c.newEntity, 4, 9);
    if (c.told == nullptr) {
      EXPECT_TRUE(g_notices.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(g_notices.size(), 1u) << c.what;
    EXPECT_EQ(g_notices[0].told, c.told) << c.what;
    EXPECT_EQ(g_notices[0].oldEntity, c.oldEntity) << c.what;
    EXPECT_EQ(g_notices[0].newEntity, c.newEntity) << c.what;
    EXPECT_EQ(g_notices[0].team, 4) << c.what;
    EXPECT_EQ(g_notices[0].kind, 9) << c.what;
  }
}

// ---- Respawn points ---------------------------------------------------------

TEST_F(RespawnTest, SettingARespawnPointMovesTheMatchingPointOrAddsOne) {
  const Name wolf = Name::Intern("RespawnWolf");
  rules->SetRespawnPoint(vec3(1, 0, 0), quat::Identity(), wolf, 3, 1);
  struct Case {
    const char* what;
    Name filter;
    s32 team;
    s32 playerIndex;
    u32 expectedCount;
    u32 movedIndex;
  };
  // The cases build on one another: the list keeps the points of the earlier ones, so the expected
  // count goes 1, 1, 2, 3, 4. A move leaves the count alone and rewrites index 0; an added point
  // is the last in the list.
  const Case cases[] = {
      {"same team, filter and index", wolf, 3, 1, 1, 0},
      {"index -1 matches any index", wolf, 3, -1, 1, 0},
      {"another index", wolf, 3, 2, 2, 1},
      {"another team", wolf, 4, 1, 3, 2},
      {"another filter", Name(), 3, 1, 4, 3},
  };
  f32 x = 10;
  for (const Case& c : cases) {
    // A new x for each case shows that the point was written by this call and not by an earlier
    // one.
    x += 1;
    rules->SetRespawnPoint(vec3(x, 0, 0), quat(0, 0, 1, 0), c.filter, c.team, c.playerIndex);
    ASSERT_EQ(rules->GetRespawnPoints().Count(), c.expectedCount) << c.what;
    const RespawnPointRecord& point = rules->GetRespawnPoints()[c.movedIndex];
    EXPECT_EQ(point.position.x, x) << c.what;
    EXPECT_EQ(point.orientation, quat(0, 0, 1, 0)) << c.what;
  }
  rules->RemoveAllRespawnPoints();
  EXPECT_EQ(rules->GetRespawnPoints().Count(), 0u);
}

TEST_F(RespawnTest, APlayersRespawnPointFollowsItsLivingEntityAndKeepsItsOrientation) {
  Entity* first = rules->MakePlayer(2, vec3(1, 1, 1));
  Entity* second = rules->MakePlayer(-1, vec3(2, 2, 2));
  rules->SetPlayer(0, first->GetHandle());
  rules->SetPlayer(1, second->GetHandle());
  rules->SetPlayerSlotCount(3);  // slot 2 stays empty

  // Makes one point for each slot with a living player, taking team and position from the entity
  // and the slot as player index. Three slots with one empty give two points.
  rules->ResetPlayerRespawnPoints();
  ASSERT_EQ(rules->GetRespawnPoints().Count(), 2u);
  const RespawnPointRecord& point0 = rules->GetRespawnPoints()[0];
  EXPECT_EQ(point0.prototypeFilter, Name::Intern("Player"));
  EXPECT_EQ(point0.team, 2);
  EXPECT_EQ(point0.playerIndex, 0);
  EXPECT_EQ(point0.position, vec3(1, 1, 1));
  EXPECT_EQ(point0.orientation, quat::Identity());
  EXPECT_EQ(rules->GetRespawnPoints()[1].team, -1) << "a player without team";
  EXPECT_EQ(rules->GetRespawnPoints()[1].position, vec3(2, 2, 2));

  // Matches player 0's point in filter, team and index, so it turns that point instead of adding
  // one. The move that follows has to leave this orientation as it is.
  rules->SetRespawnPoint(vec3(1, 1, 1), quat(1, 0, 0, 0), Name::Intern("Player"), 2, 0);
  rules->SetPlayerRespawnPoint(0, vec3(5, 5, 5));
  EXPECT_EQ(rules->GetRespawnPoints()[0].position, vec3(5, 5, 5));
  EXPECT_EQ(rules->GetRespawnPoints()[0].orientation, quat(1, 0, 0, 0));

  // Nothing for an empty slot, a slot outside the list or an entity
  // without transform.
  rules->SetPlayerRespawnPoint(2, vec3(9, 9, 9));
  rules->SetPlayerRespawnPoint(7, vec3(9, 9, 9));
  // Has no transform, so there is no position to take from it, although slot 0 itself is valid.
  Entity* bare = Entity::Create(Name::Intern("RespawnBare"), simulation.GetWorld(WORLD_Game), domain);
  rules->SetPlayerRespawnPointFromEntity(bare, 0);
  rules->SetPlayerRespawnPointFromEntity(nullptr, 0);
  EXPECT_EQ(rules->GetRespawnPoints().Count(), 2u);
  EXPECT_EQ(rules->GetRespawnPoints()[0].position, vec3(5, 5, 5));
}

// ---- Restarts ---------------------------------------------------------------

std::string SaveText(const SaveGameData& record) {
  // Writes a record as the text a restart reads. The const_cast is needed because the writer takes
  // a non-const pointer, and the result is copied into the std::string before the temporary text
  // is gone.
  TextOutputDataStream out;
  WriteObjectText(out, const_cast<SaveGameData*>(&record));
  return out.CopyText().CStr();
}

// A single-machine game session whose local slot is 0, so that the rules
// find the local player.
class RestartTest : public RespawnTest {
protected:
  void SetUp() override {
    // The message types are registered before the session manager is made and taken away after it
    // is deleted.
    RegisterNetMessageTypes();
    RespawnTest::SetUp();
    manager = new SessionManager;
    manager->SetLocalController(0);
    ASSERT_EQ(manager->CreateGame(kHT_None, false), 0u);
    // The local slot is checked after two updates of the session. The rules find the local player
    // through it, so a slot other than 0 would leave the restart tests without a player.
    manager->Update(0.0f);
    manager->Update(0.0f);
    ASSERT_EQ(manager->GetLocalSlot(), 0);
  }
  void TearDown() override {
    // The session goes before the simulation that the base class shuts down.
    delete manager;
    RespawnTest::TearDown();
    NetMessageFactory::DestroyRegistry();
  }

  // The local player in slot 0: named, carrying a kept value, interacting
  // with something, registered for respawn; another player in slot 1.
  Entity* MakeLocalPlayer(s32 team) {
    // Placed where none of the save texts puts a player, so a later position shows whether the
    // restart moved it.
    Entity* player = rules->MakePlayer(team, vec3(-4, 0, -4));
    auto* controller = player->GetComponent<CoControllerPlayer>();
    WString name;
    name.SetText(u"Ada");
    controller->SetPlayerName(name);
    // An arbitrary value that a restart must hand on to the new player; it comes back as the
    // carried argument of SpawnPlayer.
    controller->SetKeptPrototype(77);
    Entity* imp = Spawn("RespawnImp");
    // Gives the imp the component that makes it something to interact with, so the player has an
    // interaction for the restart to end.
    imp->AddComponentOfType(CoInteraction::GetStaticType());
    controller->BeginInteraction(imp);
    rules->SetPlayer(0, player->GetHandle());
    rules->SetPlayer(1, rules->MakePlayer(2, vec3())->GetHandle());
    rules->RegisterEntityForRespawn(player, 0, 3.0f, false);
    return player;
  }

  SessionManager* manager = nullptr;
};

TEST_F(RestartTest, AnEmptyTextRestartsNothing) {
  Entity* player = MakeLocalPlayer(2);
  LogCapture log;
  // An empty text returns silently before the first hook, unlike a refusal, which logs a line.
  rules->RestartFromCheckpoint(String());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(rules->GetPlayerEntity(0), player);
  EXPECT_FALSE(player->IsDeleteQueued());
}

TEST_F(RestartTest, WithoutTheLocalPlayerOrItsControllerARestartIsRefusedWhole) {
  struct Case {
    const char* what;
    bool entity;
  };
  // Run in this order on the same rules: slot 0 is empty in the first case, and the second fills
  // it with an entity that has no controller.
  const Case cases[] = {{"no local player entity", false}, {"a local player without player controller", true}};
  SaveGameData record;
  record.PlayerPosition = vec3(5, 6, 7);
  const std::string text = SaveText(record);
  for (const Case& c : cases) {
    g_events.clear();
    Entity* monster = Spawn("RespawnWolf");
    rules->RegisterEntityForRespawn(monster, -1, 1.0f, false);
    Entity* player = nullptr;
    if (c.entity) {
      player = Entity::Create(Name::Intern("RespawnControllerless"), simulation.GetWorld(WORLD_Game),
                              GetKnownDomain(kKD_Player));
      rules->SetPlayer(0, player->GetHandle());
    }
    // Different from the 300 s a completed restart sets, so an unchanged 12 shows that the refusal
    // came first.
    rules->SetCheckpointTimer(12.0f);
    LogCapture log;
    rules->RestartFromCheckpoint(String(text.c_str()));
    EXPECT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_EQ(log.CountContaining("Restart from checkpoint refused"), 1) << c.what;
    EXPECT_FALSE(rules->IsRestarting()) << c.what;
    EXPECT_TRUE(g_events.empty()) << c.what;
    EXPECT_EQ(rules->GetCheckpointTimer(), 12.0f) << c.what;
    // Still the default position, although the text says 5, 6, 7: a refused restart must not take
    // over the record.
    EXPECT_EQ(rules->GetSavedData().PlayerPosition, vec3()) << c.what;
    EXPECT_TRUE(rules->IsRegisteredForRespawn(monster)) << c.what;
    EXPECT_FALSE(monster->IsDeleteQueued()) << c.what;
    if (player != nullptr) {
      EXPECT_FALSE(player->IsDeleteQueued()) << c.what;
      EXPECT_EQ(rules->GetPlayerEntity(0), player) << c.what;
    }
    rules->RemoveAllRespawners();
  }
}

TEST_F(RestartTest, ARestartRebuildsTheLocalPlayerInItsSlotFromTheSaveText) {
  struct Case {
    const char* what;
    s32 team;  // -1: the old player has no team component
    s32 expectedTeam;
  };
  // The teamless player is expected on team 1. The player in slot 1 is on team 2, so its team
  // cannot be mistaken for that answer.
  const Case cases[] = {{"the old player's team", 2, 2}, {"no team: player 0's", -1, 1}};
  for (const Case& c : cases) {
    g_events.clear();
    rules->spawns.clear();
    Entity* old = MakeLocalPlayer(c.team);
    Entity* other = rules->GetPlayerEntity(1);
    // Lives in the test domain and not in the Player domain, so it has to come through the restart
    // still registered.
    Entity* monster = Spawn("RespawnWolf");
    rules->RegisterEntityForRespawn(monster, -1, 1.0f, false);
    // Binding by entity belongs to the gamepad table; while it cannot bind,
    // the column part below has nothing to check.
    const bool columnBound = SimGamepadTable::Get().Bind(old, 3);
    ASSERT_EQ(rules->GetLocalPlayerEntity(), old) << "the rules find the local player of slot 0";

    SaveGameData record;
    record.GameState = Name::Intern("Night");
    record.PlayerPosition = vec3(5, 6, 7);
    record.CompletedPrimaryMissions.PushBack(Name::Intern("M01"));
    record.CompletedSecondaryMissions.PushBack(Name::Intern("S01"));
    rules->RestartFromCheckpoint(String(SaveText(record).c_str()));

    // The named state is entered before the spawn, so it cannot be the new player's controller
    // that enters it. Missions resume last, once the new player exists.
    const std::vector<std::string> order = {"restart begins", "named state", "spawn player", "player created",
                                            "resume missions"};
    EXPECT_EQ(g_events, order) << c.what;
    ASSERT_EQ(rules->spawns.size(), 1u) << c.what;
    const SpawnCall& spawn = rules->spawns[0];
    EXPECT_EQ(spawn.team, c.expectedTeam) << c.what;
    EXPECT_EQ(spawn.position, vec3(5, 6, 7)) << c.what;
    EXPECT_EQ(spawn.orientation, quat::Identity()) << c.what;
    EXPECT_EQ(spawn.name, u"Ada") << c.what;
    EXPECT_EQ(spawn.carried, 77u) << c.what;
    EXPECT_EQ(spawn.indexInTeam, 0) << c.what;
    EXPECT_EQ(spawn.playerIndex, 0) << c.what;
    EXPECT_EQ(spawn.difficulty, 0) << c.what;
    // Noted during the spawn, while the restart was running; the flag is down again once the call
    // returns.
    EXPECT_TRUE(spawn.restarting) << c.what;

    Entity* created = rules->GetPlayerEntity(0);
    ASSERT_NE(created, nullptr) << c.what;
    EXPECT_NE(created, old) << c.what;
    // Slot 1 still answers the other player although it is queued for deletion below: a queued
    // entity lives until the flush.
    EXPECT_EQ(rules->GetPlayerEntity(1), other) << c.what;
    EXPECT_EQ(PositionOf(created), vec3(5, 6, 7)) << c.what << ": no ground here";
    EXPECT_NE(created->GetComponent<CoControllerPlayer>()->GetHUD(), nullptr) << c.what;
    if (columnBound) {
      // Starts at -1 so that a lookup which finds nothing cannot look like column 3, the one bound
      // to the old player.
      s32 column = -1;
      EXPECT_TRUE(SimGamepadTable::Get().FindColumn(created, column)) << c.what;
      EXPECT_EQ(column, 3) << c.what;
    }

    // The old player is on its way out, let go of and out of its
    // interaction.
    EXPECT_TRUE(old->IsDeleteQueued()) << c.what;
    EXPECT_EQ(old->GetComponent<CoControllerPlayer>()->GetInteractor(), nullptr) << c.what;
    EXPECT_FALSE(rules->IsRegisteredForRespawn(old)) << c.what;
    EXPECT_FALSE(Listens(old)) << c.what;
    EXPECT_TRUE(rules->IsRegisteredForRespawn(monster)) << c.what;
    EXPECT_TRUE(other->IsDeleteQueued()) << c.what << ": the Player domain is emptied";

    EXPECT_EQ(rules->GetSavedData().GameState, Name::Intern("Night")) << c.what;
    EXPECT_EQ(rules->GetSavedData().PlayerPosition, vec3(5, 6, 7)) << c.what;
    ASSERT_EQ(rules->GetCompletedPrimary().Count(), 1u) << c.what;
    EXPECT_EQ(rules->GetCompletedPrimary()[0], Name::Intern("M01")) << c.what;
    ASSERT_EQ(rules->GetCompletedSecondary().Count(), 1u) << c.what;
    EXPECT_EQ(rules->GetCompletedSecondary()[0], Name::Intern("S01")) << c.what;
    EXPECT_FALSE(rules->IsRestarting()) << c.what;
    // A restart sets the checkpoint timer to 300 s.
    EXPECT_EQ(rules->GetCheckpointTimer(), 300.0f) << c.what;

    // Frees the gamepad column and flushes the queued entities, so that the second case binds
    // column 3 anew and starts without the first one's players.
    rules->RemoveAllRespawners();
    SimGamepadTable::Get().Unbind(created);
    simulation.GetWorld(WORLD_Game)->FlushDeletions();
  }
}

TEST_F(RestartTest, ARestartReadsItsOwnCopyOfTheTextItWasGiven) {
  MakeLocalPlayer(2);
  ASSERT_EQ(rules->GetLocalPlayerEntity(), rules->GetPlayerEntity(0)) << "the rules find the local player of slot 0";
  SaveGameData record;
  record.PlayerPosition = vec3(8, 0, 8);
  const String text(SaveText(record).c_str());
  struct Case {
    const char* what;
    bool mission;
  };
  for (const Case& c : {Case{"the level checkpoint text", false}, Case{"the mission checkpoint text", true}}) {
    // Set again for each case, since the hook has overwritten both texts in the case before.
    rules->SetLevelCheckpointText(text);
    rules->SetMissionCheckpointText(text);
    // The hook at the start of the restart replaces both texts before the
    // record is read.
    rules->replaceTextsOnBegin = true;
    // Hands over the text from the very field that the hook overwrites. Only a copy made before
    // the hook can still give the position 8, 0, 8.
    rules->RestartFromCheckpoint(c.mission ? rules->GetMissionCheckpoint().SerializedCheckpoint
                                           : rules->GetLevelCheckpointText());
    EXPECT_EQ(rules->GetSavedData().PlayerPosition, vec3(8, 0, 8)) << c.what;
  }
}

TEST_F(RestartTest, ASaveTextWithoutARecordRestartsAtTheDefaultRecord) {
  MakeLocalPlayer(2);
  ASSERT_EQ(rules->GetLocalPlayerEntity(), rules->GetPlayerEntity(0)) << "the rules find the local player of slot 0";
  SaveGameData first;
  first.PlayerPosition = vec3(3, 3, 3);
  first.GameState = Name::Intern("Night");
  // Leaves a saved position and game state behind, so the next restart has to reset them rather
  // than find them at their defaults.
  rules->RestartFromCheckpoint(String(SaveText(first).c_str()));
  ASSERT_EQ(rules->GetSavedData().PlayerPosition, vec3(3, 3, 3));

  LogCapture log;
  // A text that is not empty but holds no save record still restarts the game: the saved data
  // falls back to defaults and the player is created at the origin.
  rules->RestartFromCheckpoint(String("NoSuchRecord { A = 1; }"));
  EXPECT_EQ(rules->GetSavedData().PlayerPosition, vec3());
  EXPECT_TRUE(rules->GetSavedData().GameState.IsEmpty());
  ASSERT_NE(rules->GetPlayerEntity(0), nullptr);
  EXPECT_EQ(PositionOf(rules->GetPlayerEntity(0)), vec3());
}

}  // namespace
