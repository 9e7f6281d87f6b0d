// Ambient animation: the villager who stands about by the houses animates
// on her own. The step counts the active animations her ambient animator
// starts while the worlds step (each is a new clip node on her AI layer)
// and tells at the end how many of each she played; two runs of the same
// data print the same line, as every draw comes from the world's
// generator.
#include <cstdio>
#include <cstring>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "nav/actions/co_ambient_animator.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

class AmbientTourStep : public TourStep {
public:
  const char* GetName() const override { return "ambient"; }

  void OnStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    Entity* villager = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kVillager)) : nullptr;
    CoAmbientAnimator* animator = villager != nullptr ? villager->GetComponent<CoAmbientAnimator>() : nullptr;
    if (animator == nullptr) {
      std::fprintf(context.out, "Ambient: no %s with an ambient animator\n", kVillager);
      return;
    }
    m_villager.Assign(villager);
    m_kinds = 0;
    for (const RsRef<AnimResource>& active : animator->ActiveAnimations)
      if (m_kinds < kMaxKinds) m_animations[m_kinds++] = active;
    std::fprintf(context.out, "Ambient: %s idles on %s and picks among %u active animations\n", kVillager,
                 NameOf(animator->IdleAnimation), m_kinds);
  }

  void OnFrame(TourContext&) override {
    Entity* villager = m_villager.Get();
    CoSkeleton* skeleton = villager != nullptr ? villager->GetComponent<CoSkeleton>() : nullptr;
    BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
    const BlendLayer* layer = stack != nullptr ? stack->GetLayer(kAP_AIAnim) : nullptr;
    if (layer == nullptr) return;
    for (const BlendEntry& entry : layer->entries) {
      if (entry.node == nullptr || entry.node->id <= m_lastNodeId || !entry.node->IsClipPlayer()) continue;
      m_lastNodeId = entry.node->id;
      const RsRef<AnimResource> animation = static_cast<BlendNode_Control*>(entry.node)->animation;
      for (u32 k = 0; k < m_kinds; ++k)
        if (m_animations[k] == animation) ++m_played[k];
      ++m_total;
    }
  }

  void OnFinishing(TourContext& context) override {
    if (m_kinds == 0) return;
    std::fprintf(context.out, "Ambient: %s, active animations played: %u (", kVillager, m_total);
    for (u32 k = 0; k < m_kinds; ++k)
      std::fprintf(context.out, "%s%s %u", k > 0 ? ", " : "", ShortName(m_animations[k]), m_played[k]);
    std::fprintf(context.out, ")\n");
    m_villager.Release();
  }

private:
  static constexpr const char* kVillager = "AmbientVillager_01";
  static constexpr u32 kMaxKinds = 8;

  static const char* NameOf(RsRef<AnimResource> animation) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const char* name = table != nullptr && animation.IsValid() ? table->GetResourceName(animation.Row()) : nullptr;
    return name != nullptr ? name : "(none)";
  }
  // The last part of the resource's name ("Greet" for
  // "Characters/Vessa/Greet").
  static const char* ShortName(RsRef<AnimResource> animation) {
    const char* name = NameOf(animation);
    const char* slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
  }

  EntityRef m_villager;
  RsRef<AnimResource> m_animations[kMaxKinds];
  u32 m_played[kMaxKinds] = {};
  u32 m_kinds = 0;
  u32 m_total = 0;
  s32 m_lastNodeId = 0;
};

}  // namespace

TourStep* MakeAmbientTourStep() { return new AmbientTourStep(); }
