// The intro cutscene of a battle whose lead party member is a costume with
// a transformation cutscene: the fake hero plays it beside the lead, the
// flow waits in state 1 until it is done, and the fake hero goes then.
#include <gtest/gtest.h>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/zuzirez.h"
#include "game/player/outfit/co_outfit.h"
#include "resource/types/prototype_resource.h"
#include "tests/game/battle/battle_fixture.h"
#include "tests/game/session/scratch_resources.h"

namespace battletest {
namespace {

class IntroBattle : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    // The table learns its types when it is made: the cutscene type first,
    // or the loaded cutscene has no type to be unloaded by at shutdown.
    RegisterCutsceneType();
    resources = new ScratchResources();
    resources->PutTextResource("Cutscenes/Transform.Ctsn", RsTypeOf<Cutscene>::Descriptor(), "Cutscene{Name=Transform;}");
    // The prototype below names the cutscene by its resource name.
    InstallPrototypeResourceHooks();
    CutsceneManager::Create();
    CoInventory::GetStaticType();
    CoOutfit::GetStaticType();
    DefinePrototypes(
        "Prototype BattleIntroKid : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { } }\n"
        "Prototype BattleIntroKnight : BaseEntity { Add CoTransform { } "
        "Add CoBattleActor { TransformationCutscene=@Cutscenes/Transform; } }\n"
        "Prototype FakeHero : BaseEntity { Add CoTransform { } Add CoOutfit { } }\n");
  }

  void TearDown() override {
    RemovePrototypeResourceHooks();
    BattleFixture::TearDown();
  }

  // The local player wears the "Knight" costume, whose record fights as
  // "BattleIntroKnight".
  Entity* GiveKnight() {
    Entity* kid = Spawn("BattleIntroKid");
    if (kid == nullptr) return nullptr;
    rules->SetPlayer(manager->GetLocalSlot(), kid->GetHandle());
    kid->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern("Knight");
    Zuzirez record;
    record.ZuzirezAlias = Name::Intern("Knight");
    record.CombatProto.Set(FindPrototypeByName("BattleIntroKnight"));
    record.Acquired = true;
    kid->GetComponent<CoInventory>()->AddZuzirezRecord(record);
    return kid;
  }
};

TEST_F(IntroBattle, TheFlowWaitsInStateOneForTheIntroAndItsEndRemovesTheFakeHero) {
  Entity* kid = GiveKnight();
  ASSERT_NE(kid, nullptr);
  ASSERT_EQ(GetPartyBattlePrototype(0), FindPrototypeByName("BattleIntroKnight"));
  CutsceneManager* cutscenes = CutsceneManager::Get();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_EnterArena));
  UpdateBattle(1.0f / 30.0f);  // the first tick of state 1
  BattleFlowState& flow = GetBattleFlowState();
  ASSERT_NE(GetBattleActorSlots()[0], nullptr);
  ASSERT_NE(flow.introCutscene, nullptr);
  EXPECT_EQ(flow.introCutscene->GetPlayCopy()->worldIndex, 3u);
  EXPECT_TRUE(cutscenes->stickySkip);
  EXPECT_EQ(cutscenes->GetListenerCount(), 1u);
  Entity* hero = flow.fakeHero.Get();
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetWorld(), simulation.GetWorld(WORLD_Anvilworks));
  CoBattleActor* lead = GetBattleActorSlots()[0];
  ASSERT_NE(lead, nullptr);
  EXPECT_EQ(lead->worldEntity.Get(), kid);
  NamedEntityTable& actors = flow.introCutscene->GetPlayCopy()->namedActors;
  EXPECT_EQ(actors.Find(Name::Intern("$FakePlayer")), hero);
  EXPECT_EQ(actors.Find(Name::Intern("$Zuzirez")), lead->GetOwner());

  // The flow stays in state 1 while the intro plays.
  for (int i = 0; i < 5; ++i) UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(flow.state, kBATTLE_EnterArena);
  EXPECT_FALSE(hero->IsMarkedForRemoval());

  // Its end lets the flow go on and marks the fake hero for removal.
  for (int i = 0; i < 60 && cutscenes->GetListenerCount() != 0; ++i) cutscenes->Tick(1.0f / 30.0f);
  EXPECT_EQ(cutscenes->GetListenerCount(), 0u);
  EXPECT_EQ(flow.requestedState, kBATTLE_Start);
  EXPECT_TRUE(hero->IsMarkedForRemoval());
  EXPECT_FALSE(flow.fakeHero.IsValid());
  EXPECT_NE(flow.introCutscene, nullptr) << "kept until the battle ends";
  UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(flow.state, kBATTLE_Start);
  EXPECT_TRUE(TickUntil(kBATTLE_RunAction, 10)) << "the turns begin";

  EndBattle();
  EXPECT_EQ(flow.introCutscene, nullptr);
  EXPECT_FALSE(cutscenes->stickySkip);
}

TEST_F(IntroBattle, EndingTheBattleDuringTheIntroStopsItWithoutMovingTheFlowOn) {
  ASSERT_NE(GiveKnight(), nullptr);
  CutsceneManager* cutscenes = CutsceneManager::Get();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_EnterArena));
  UpdateBattle(1.0f / 30.0f);
  ASSERT_NE(GetBattleFlowState().introCutscene, nullptr);
  EndBattle();
  EXPECT_EQ(cutscenes->GetListenerCount(), 0u) << "the listener went before the cutscene stopped";
  EXPECT_EQ(GetBattleFlowState().state, kBATTLE_Idle);
  EXPECT_FALSE(IsBattleActive());
}

}  // namespace
}  // namespace battletest
