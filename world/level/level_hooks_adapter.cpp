/*
 * Connects the simulation manager's level callbacks to the Level class: loading and unloading cast
 * the untyped pointers back to their world types and forward to the Level, and name look-up is
 * passed on. The free functions hand out, install or take away the one static instance.
 */
#include "world/level/level_hooks_adapter.h"

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "object/simulation/hooks/level_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "world/level/level.h"
#include "world/level/level_data.h"

namespace {

class WorldLevelHooks : public LevelHooks {
public:
  RTTIObject* CreateLevel() override {
    void* block = MemNew(sizeof(Level), kMEMTAG_Level);
    return block != nullptr ? ::new (block) Level() : nullptr;
  }
  bool LoadLevel(const void* request, RTTIObject* level, void* argument) override {
    if (request == nullptr || level == nullptr) return false;
    return static_cast<Level*>(level)->Load(*static_cast<const RsRef<LevelData>*>(request),
                                           static_cast<const vec3*>(argument));
  }
  void UnloadLevel(RTTIObject* level) override {
    if (level != nullptr) static_cast<Level*>(level)->Unload();
  }
  // A Name that resolves to no entity is left to the caller's own search.
  bool FindLevelObjectEntity(const Name& name, Entity*& entity) override {
    return ResolveLevelEntityName(name, entity) && entity != nullptr;
  }
};

WorldLevelHooks g_worldLevelHooks;

}  // namespace

LevelHooks& GetWorldLevelHooks() { return g_worldLevelHooks; }

void InstallLevelHooks() { SetLevelHooks(&g_worldLevelHooks); }

void RemoveLevelHooks() {
  // Hooks that someone else has installed in the meantime stay in place, because only this
  // instance is taken out here.
  if (&GetLevelHooks() == &g_worldLevelHooks) SetLevelHooks(nullptr);
}
