// A campaign game with a battle arena: the WispRules fixture's session and
// worlds, the party's "Robot", the enemy "L1TrowbogMelee" (XPValue 25)
// and the six locators as entities of the arena world (world 3), each at
// its own spot. TearDown ends any battle first.
#pragma once

#include <string>
#include <vector>

#include "game/battle/battle_arena.h"
#include "game/battle/battle_result_message.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "tests/game/session/wisp_rules_fixture.h"

namespace battletest {

// No enemy named: the default enemies.
inline const Name kEmpty;

inline std::vector<std::string> g_results;

// Keeps the tag and experience of every BattleResultMessage delivered.
inline void RecordResults(Message* message, RTTIObject*) {
  if (!IsA(message->GetType(), BattleResultMessage::GetStaticType())) return;
  auto* result = static_cast<BattleResultMessage*>(message);
  g_results.push_back(std::string(result->GetDetailName().Text()) + " " + std::to_string(result->experience));
}

struct Locator {
  const char* name;
  vec3 position;
};
inline const Locator kLocators[] = {
    {"Party1", vec3(-2, 0, -5)}, {"Party2", vec3(0, 0, -5)}, {"Party3", vec3(2, 0, -5)},
    {"Enemy1", vec3(-2, 0, 5)},  {"Enemy2", vec3(0, 0, 5)},  {"Enemy3", vec3(2, 0, 5)},
};

class BattleFixture : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    if (HasFatalFailure()) return;
    CoBattleActor::GetStaticType();
    BattleResultMessage::GetStaticType();
    DefinePrototypes(
        "Prototype Robot : BaseEntity { Add CoTransform { } Add CoBattleActor { HitPoints = 30; } }\n"
        "Prototype L1TrowbogMelee : BaseEntity { Add CoTransform { } Add CoBattleActor { XPValue = 25; } }\n"
        "Prototype BattleTestMark : BaseEntity { Add CoTransform { } }\n"
        "Prototype BattleTestHero : BaseEntity { Add CoTransform { } }\n");
    for (const Locator& locator : kLocators) {
      Entity* mark = CreateEntityFromPrototype(simulation.GetWorld(WORLD_Anvilworks), FindPrototypeByName("BattleTestMark"),
                                               GetKnownDomain(kKD_Terrain), true, locator.position, quat::Identity());
      ASSERT_NE(mark, nullptr);
      mark->SetName(Name::Intern(locator.name));
    }
    g_results.clear();
    SetMessageHook(&RecordResults);
  }

  void TearDown() override {
    SetMessageHook(nullptr);
    EndBattle();
    SetAutoWinAllBattles(false);
    WispRulesFixture::TearDown();
  }

  Entity* GivePlayer() {
    Entity* player = Spawn("BattleTestHero");
    if (player != nullptr) rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    return player;
  }

  // Ticks the flow until its state is `state` (at most `limit` ticks);
  // false when it never got there.
  bool TickUntil(BattleState state, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      if (GetBattleFlowState().state == state) return true;
      UpdateBattle(1.0f / 30.0f);
    }
    return GetBattleFlowState().state == state;
  }

  static vec3 PositionOf(s32 slot) {
    CoBattleActor* actor = GetBattleActorSlots()[slot];
    return actor != nullptr ? actor->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition() : vec3(99, 99, 99);
  }
};

}  // namespace battletest
