// What the tests of the progress-and-power world objects share: a running
// campaign game (the WispRules fixture) with those objects registered, a
// player in the local slot who can wear a costume and switch its power,
// steps of the game world, and a record of the messages entities receive.
#pragma once

#include <string>
#include <vector>

#include "game/interaction/world_object_types.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "tests/effects/effect_resources.h"
#include "tests/game/session/wisp_rules_fixture.h"

namespace worldobjecttest {

// "<message class> <target entity name>" of every delivery to an entity.
inline std::vector<std::string> g_delivered;

inline void RecordDelivery(Message* message, RTTIObject* target) {
  if (target == nullptr || !IsA(target->GetType(), Entity::GetStaticType())) return;
  auto* entity = static_cast<Entity*>(target);
  g_delivered.push_back(std::string(message->GetType()->Name.Text()) + " " + entity->GetName().Text());
}

class WorldObjectFixture : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    if (HasFatalFailure()) return;
    RegisterWorldObjectTypes();
    CoInventory::GetStaticType();
    CoControllerWispPlayer::GetStaticType();
    g_delivered.clear();
    SetMessageHook(&RecordDelivery);
  }
  void TearDown() override {
    SetMessageHook(nullptr);
    WispRulesFixture::TearDown();
  }

  SimWorld* Game() { return simulation.GetWorld(WORLD_Game); }
  void Step(int count = 1) {
    for (int i = 0; i < count; ++i) Game()->Step();
  }

  // An effect that runs until it is stopped and ends once released, put
  // where the game looks for "<name>" and loaded as the game loads it.
  RsRef<Effect> LastingEffect(const std::string& name) {
    RegisterEffectType();
    TestLastingEvent::GetStaticType();
    if (resources == nullptr) resources = new ScratchResources();
    resources->PutTextResource(name + ".Effct", RsTypeOf<Effect>::Descriptor(), EffectResources::kLasting);
    return RsRef<Effect>(ResolveResourceIdLocked(name.c_str(), RsTypeOf<Effect>::Descriptor()));
  }

  // A named entity with a transform at `at`, in the game world.
  Entity* Thing(const char* name, const vec3& at = vec3(0, 0, 0)) {
    Entity* entity = Entity::Create(Name::Intern(name), Game(), GetKnownDomain(kKD_Debug));
    entity->SetName(Name::Intern(name));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    entity->GetComponent<CoTransform>()->SetWorldPosition(at);
    return entity;
  }

  // The local player, wearing `costume` (with its power off).
  Entity* Player(const vec3& at = vec3(0, 0, 0), const char* costume = "Zuzirez_Robot") {
    Entity* player = Thing("TestHero", at);
    rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    controller = static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    auto* inventory = static_cast<CoInventory*>(player->AddComponentOfType(CoInventory::GetStaticType()));
    Zuzirez record;
    record.ZuzirezAlias = Name::Intern(costume);
    record.Acquired = true;
    inventory->AddZuzirezRecord(record);
    inventory->EquipZuzirez(record.ZuzirezAlias);
    return player;
  }
  void SetPower(bool on) {
    if (controller != nullptr) controller->costumePowerActive = on;
  }

  static std::vector<std::string> TakeDelivered(const char* messageClass) {
    std::vector<std::string> out;
    for (const std::string& line : g_delivered)
      if (line.rfind(std::string(messageClass) + " ", 0) == 0) out.push_back(line);
    g_delivered.clear();
    return out;
  }

  CoControllerWispPlayer* controller = nullptr;
};

}  // namespace worldobjecttest
