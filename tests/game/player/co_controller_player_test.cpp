#include "game/player/co_controller_player.h"

#include <gtest/gtest.h>

#include "object/entity/component.h"
#include "object/entity/entity.h"

namespace {

// The game's kind of player controller: found through the base class.
class PlayerControllerTestWisp : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "PlayerControllerTestWisp";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<PlayerControllerTestWisp>(&CoControllerPlayer::GetStaticType,
                                                      &ClassFactory<PlayerControllerTestWisp>,
                                                      &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
  }
  PlayerControllerTestWisp() { Type = GetStaticType(); }
};

// A controller that is not the player's.
class PlayerControllerTestAgent : public CoController {
public:
  static constexpr const char* kTypeName = "PlayerControllerTestAgent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<PlayerControllerTestAgent>(&CoController::GetStaticType,
                                                       &ClassFactory<PlayerControllerTestAgent>,
                                                       &CoController::GetAttributes, kMEMTAG_Gameplay);
  }
  PlayerControllerTestAgent() { Type = GetStaticType(); }
};

}  // namespace

TEST(CoControllerPlayer, AnEntitysPlayerControllerIsItsCachedControllerOfThatClassOrBelow) {
  struct Case {
    const char* what;
    RTTIType* controller;  // null: no controller
    bool found;
  };
  const Case cases[] = {
      {"the player controller", CoControllerPlayer::GetStaticType(), true},
      {"a class derived from it", PlayerControllerTestWisp::GetStaticType(), true},
      {"another controller", PlayerControllerTestAgent::GetStaticType(), false},
      {"no controller", nullptr, false},
  };
  for (const Case& c : cases) {
    auto* entity = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
    ASSERT_NE(entity, nullptr);
    Component* added = c.controller != nullptr ? entity->AddComponentOfType(c.controller) : nullptr;
    if (c.controller != nullptr) {
      ASSERT_NE(added, nullptr) << c.what;
      EXPECT_EQ(entity->GetCachedComponent(kSLOT_Controller), added) << c.what;
    }
    EXPECT_EQ(entity->GetComponent<CoControllerPlayer>(), c.found ? added : nullptr) << c.what;
    delete entity;
    FlushDestroyedComponents();
  }
}
