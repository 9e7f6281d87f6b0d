// What the trigger component tests share: the players as a session reports
// them, a log of a trigger's notifications, and a world and domain of their
// own with those players installed as the session's.
#pragma once

#include <string>
#include <vector>

#include "game/interaction/co_trigger_volume.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"

namespace triggertest {

// Players as a session reports them; a gone player resolves to null.
class TestPlayers : public SessionHooks {
public:
  bool HasLocalPlayer() override { return true; }
  s32 GetLocalPlayerIndex() override { return local; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  Entity* GetPlayerEntity(u32 index) override { return index < players.size() ? players[index].Get() : nullptr; }

  s32 local = 0;
  std::vector<EntityRef> players;
};

// Writes each notification as "+a+b/-c": entered names, then exited ones
// (a gone entity as "?").
struct NotificationLog : ITriggerVolumeListener {
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override {
    std::string line;
    for (const EntityInfo& info : entered) line += "+" + NameOf(info);
    line += "/";
    for (const EntityInfo& info : exited) line += "-" + NameOf(info);
    lines.push_back(line);
  }
  static std::string NameOf(const EntityInfo& info) {
    EntityRef ref = info.entity;
    Entity* entity = ref.Get();
    return entity != nullptr ? entity->GetName().Text() : "?";
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> lines;
};

// An effects world and a domain named `domainName`, with `players` as the
// session's players while open.
struct TriggerTestWorld {
  void Open(const char* domainName) {
    world = new SimWorld(WORLD_FX);
    world->Init();
    domain = new Domain(Name::Intern(domainName));
    SetSessionHooks(&players);
  }
  void Close() {
    SetSessionHooks(nullptr);
    players.players.clear();
    delete world;
    delete domain;
    world = nullptr;
    domain = nullptr;
    FlushDestroyedComponents();
  }
  // An entity named `name` with a transform at `at`.
  Entity* Thing(const char* name, const vec3& at) {
    Entity* entity = Entity::Create(Name::Intern(name), world, domain);
    entity->SetName(Name::Intern(name));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    entity->GetComponent<CoTransform>()->SetWorldPosition(at);
    return entity;
  }
  // A thing that the session reports as its next player.
  Entity* Player(const char* name, const vec3& at) {
    Entity* player = Thing(name, at);
    players.players.push_back(EntityRef::FromEntity(player));
    return player;
  }
  static void Place(Entity* entity, const vec3& at) { entity->GetComponent<CoTransform>()->SetWorldPosition(at); }

  SimWorld* world = nullptr;
  Domain* domain = nullptr;
  TestPlayers players;
};

}  // namespace triggertest
