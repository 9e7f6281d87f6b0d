/*
 * Tests the player's controller as a component, as a reflected object and as the maker of the HUD.
 * Two small controller classes, one derived from the player controller and one beside it, show
 * that lookup by class goes through the type records and not just the controller slot. The other
 * tests work on entities without a world: one reads and tries to write the interactor through its
 * attribute, the other checks how a talk bubble holds back the interaction prompt. Tests that
 * attach components flush the destroyed ones after deleting their entities.
 */
#include "game/player/co_controller_player.h"

#include <gtest/gtest.h>

#include "core/text/text_output_data_stream.h"
#include "game/interaction/co_interaction.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "ui/lv_hud.h"

namespace {

// The game's kind of player controller: found through the base class.
class PlayerControllerTestWisp : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "PlayerControllerTestWisp";
  static RTTIType* GetStaticType() {
    // Naming CoControllerPlayer as the base in the type record is what lets a lookup for that
    // class find this one.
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
      // All three controller classes land in the same cached slot. In the third row the slot is
      // therefore filled, and the lookup below has to return null because of the class.
      EXPECT_EQ(entity->GetCachedComponent(kSLOT_Controller), added) << c.what;
    }
    EXPECT_EQ(entity->GetComponent<CoControllerPlayer>(), c.found ? added : nullptr) << c.what;
    delete entity;
    // Finishes the destruction of this row's components before the next row builds its entity.
    FlushDestroyedComponents();
  }
}

TEST(CoControllerPlayer, InteractorIsAReadOnlyAttributeThatIsNeverSaved) {
  auto* player = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  auto* box = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  // The box is given an interaction component before the player begins an interaction with it.
  box->AddComponentOfType(CoInteraction::GetStaticType());
  auto* controller =
      static_cast<CoControllerPlayer*>(player->AddComponentOfType(CoControllerPlayer::GetStaticType()));
  Attribute* interactor = FindAttribute(Name::Intern("Interactor"), *CoControllerPlayer::GetAttributes());
  ASSERT_NE(interactor, nullptr);
  EXPECT_STREQ(interactor->Description, "The entity with which the Player is interacting.");
  EXPECT_EQ(interactor->Flags & kATTR_Saved, 0u);
  EXPECT_NE(FindAttribute(Name::Intern("PostCutsceneState"), *CoControllerPlayer::GetAttributes()), nullptr)
      << "the agent's attributes come first";

  TextOutputDataStream none;
  interactor->WriteValue(controller->AttributeBase(), none);
  // With no interactor the written text is just the terminator, with no name or null marker before
  // it.
  EXPECT_STREQ(none.CopyText().CStr(), ";");
  controller->BeginInteraction(box);
  Any held;
  interactor->ToAny(held, controller->AttributeBase());
  // The exact type is checked before the value is read, since GetExact yields null for another
  // type.
  ASSERT_NE(held.GetExact<Entity*>(), nullptr);
  EXPECT_EQ(*held.GetExact<Entity*>(), box);
  // The value offered is a different, valid entity, so an accepted write would show as player in
  // place of box.
  interactor->FromAny(controller->AttributeBase(), Any::From<Entity*>(player));
  EXPECT_EQ(controller->GetInteractor(), box) << "nothing writes it";
  delete player;
  delete box;
  FlushDestroyedComponents();
}

TEST(CoControllerPlayer, TheGamesControllerMakesTheGameHUDWhosePromptWaitsOutATalk) {
  CoControllerPlayer plain;
  // The cast gives null when the HUD is not an LVHUD, which sets the base controller apart from
  // the game's one below.
  EXPECT_EQ(dynamic_cast<LVHUD*>(plain.CreateHUD()), nullptr) << "the base makes the base HUD";
  CoControllerWispPlayer game;
  auto* hud = dynamic_cast<LVHUD*>(game.CreateHUD());
  ASSERT_NE(hud, nullptr);
  // Calling again returns the same pointer, so a caller may ask repeatedly without replacing the
  // HUD.
  EXPECT_EQ(game.CreateHUD(), hud) << "made once";

  auto* target = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  auto* speaker = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  hud->SetTalkBubble("Hello", "Penhallow", speaker, false, kSLPH_NONE, Name(), vec2(0.0f, 0.0f));
  // The refused prompt leaves both the active flag and the target untouched. The test asks again
  // once the talk is over.
  hud->SetInteractionPrompt(target, Name::Intern("Read"));
  EXPECT_FALSE(hud->promptActive) << "a talking speaker keeps the prompt away";
  EXPECT_EQ(hud->promptTarget.Get(), nullptr);
  // A null text for the same speaker ends the talk, after which the same prompt request is
  // accepted.
  hud->SetTalkBubble(nullptr, nullptr, speaker, true, kSLPH_NONE, Name(), vec2(0.0f, 0.0f));
  hud->SetInteractionPrompt(target, Name::Intern("Read"));
  EXPECT_TRUE(hud->promptActive);
  EXPECT_EQ(hud->promptTarget.Get(), target);
  EXPECT_EQ(hud->promptType, Name::Intern("Read"));
  delete speaker;
  EXPECT_EQ(GetLocalPlayerHUD(), nullptr) << "no game runs";
  delete target;
}
