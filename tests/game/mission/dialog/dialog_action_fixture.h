// What the dialogue action and dialog function tests share: a game world
// registered with the simulation manager (voices and actions look there),
// speakers with a transform, a voice and optionally a skeleton of a
// tool-made rig, short tool-made clips, an action queue per entity, lines
// in the line database, and dialogue sets held by the test and added to a
// voice's library under a made-up resource handle.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/voice/co_voice_states.h"
#include "nav/actions/action_types.h"
#include "nav/actions/co_action_queue.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/anim/clip/clip_test_support.h"
#include "tests/nav/actions/action_queue_support.h"
#include "ui/localisation/line_database.h"

namespace dialogtest {

constexpr f32 kStep = 1.0f / 30.0f;

inline Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Adds (or replaces) a line with that text (null: an entry without text).
inline LineCode AddLine(const char* code, const char* text) {
  const LineCode line = LineCode::Intern(code);
  LineCodeData entry;
  if (text != nullptr) {
    entry.SetText(text);
  }
  LineDatabase::Get()->Set(line, entry);
  return line;
}

class DialogWorldTest : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    CoSkeleton::GetStaticType();
    RegisterNavigationActionTypes();
    InstallPoseHooks();
    rig = AddRig();
    // Half a second (16 frames at 30 per second).
    source = cliptest::MakeSource(16);
    clipLength = f32(source.frameCount - 1) / source.frameRate;
    clip = AddClip();
    body = AddClip();
    face = AddClip();
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    auto* world = new SimWorld(WORLD_Game);
    world->Init();
    manager.AddWorld(world);
    SimulationManager::SetGlobal(&manager);
  }
  void TearDown() override {
    // Tests delete some of their entities themselves: only the living go.
    for (EntityRef& ref : entities)
      if (Entity* entity = ref.Get()) entity->QueueDelete();
    Tick(2);
    entities.clear();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
    sets.clear();
    LineDatabase::Get()->Clear();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }

  RsRef<AnimResource> AddClip() {
    animtest::AnimRecipe recipe;
    recipe.length = clipLength;
    recipe.tracks = {0, 1, 2, 3, 4, 5};
    recipe.source = &source;
    return AddAnim(recipe);
  }

  SimWorld* World() { return manager.GetWorld(0); }

  // An entity of the game world with a transform and, when asked, a voice
  // and a skeleton.
  Entity* Character(bool voice = true, bool skeleton = false) {
    auto* entity = new Entity();
    entity->SetWorld(World());
    entity->AddComponent(new CoTransform());
    if (skeleton) {
      auto* component = new CoSkeleton();
      component->Rig = rig;
      entity->AddComponent(component);
    }
    if (voice) entity->AddComponentOfType(CoVoice::GetStaticType());
    entities.push_back(EntityRef::FromEntity(entity));
    return entity;
  }
  static CoVoice* Voice(Entity* entity) { return entity->GetComponent<CoVoice>(); }
  static BlendStack* Stack(Entity* entity) { return entity->GetComponent<CoSkeleton>()->GetRootSkeleton(); }
  // The live clip nodes of one layer (not fading out), oldest first.
  static std::vector<BlendNode_Control*> Nodes(Entity* entity, s32 layer) {
    std::vector<BlendNode_Control*> out;
    const BlendLayer* l = Stack(entity)->GetLayer(layer);
    if (l == nullptr) return out;
    for (const BlendEntry& entry : l->entries)
      if (entry.node != nullptr && !entry.fadingOut) out.push_back(static_cast<BlendNode_Control*>(entry.node));
    return out;
  }
  static const BlendEntry* EntryOf(Entity* entity, const BlendNode* node) {
    if (node == nullptr || node->layerIndex < 0) return nullptr;
    const BlendLayer* l = Stack(entity)->GetLayer(node->layerIndex);
    if (l == nullptr) return nullptr;
    for (const BlendEntry& entry : l->entries)
      if (entry.node == node) return &entry;
    return nullptr;
  }
  static KW::State* Queue(Entity* entity) { return ActionQueueState(entity); }
  int StepsUntilIdle(Entity* entity, int limit) {
    return TicksUntilQueueIdle(entity, limit, [this] { Tick(); });
  }
  void Tick(u32 steps = 1) {
    for (u32 i = 0; i < steps; ++i) World()->Tick(kStep);
  }

  // A set of lines (by code) kept alive by the test, with its flags.
  DialogSet& MakeSet(std::initializer_list<LineCode> lines, u16 flags, s16 priority = kSLP_ScriptDefault) {
    sets.emplace_back();
    DialogSet& set = sets.back();
    set.Flags = flags;
    set.LinePriority = priority;
    for (LineCode code : lines) {
      DialogLine line;
      line.Line = code;
      set.Lines.PushBack(line);
    }
    return set;
  }
  // Adds the set to the voice's library under a made-up resource; the
  // handle the actions and functions are given for it.
  static RsRef<DialogSets> Give(Entity* speaker, const DialogSet& set, const char* name, u32 row = 4000) {
    const RsRef<DialogSets> resource = RsRef<DialogSets>::FromRow(row);
    Voice(speaker)->GetLibrary().AddSetState(resource.Handle(), &set, N(name));
    return resource;
  }

  SimulationManager manager;
  std::vector<EntityRef> entities;
  std::deque<DialogSet> sets;
  RsRef<Rig> rig;
  kwanim::ClipSource source;
  f32 clipLength = 0;
  RsRef<AnimResource> clip;
  RsRef<AnimResource> body;
  RsRef<AnimResource> face;
};

}  // namespace dialogtest
