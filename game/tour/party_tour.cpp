// The party: when the game starts, the companion joins it through the
// rules, which find him by his navigation component, and follows the
// player as a script would ask ("FollowPlayer"): he walks after Vessa on
// her breadcrumb trail and is placed back on it when she leaves him more
// than ten units behind. At exit the companion's distance to the player and
// his teleports are printed, and whether the player may interact with the
// street's mailbox ("Mailbox_01", placed with the tile at the origin).
#include <cmath>
#include <cstdio>

#include "game/battle/battle_movement_script.h"
#include "game/interaction/co_interaction.h"
#include "game/player/co_controller_ai.h"
#include "game/session/wisp_rules.h"
#include "game/tour/skeleton_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

class PartyTourStep : public TourStep {
public:
  const char* GetName() const override { return "party"; }
  // Runs after the character step, which has placed the companion.
  void OnGameStarted(TourContext& context) override {
    WispRules* rules = GetCurrentWispRules();
    Entity* player = context.app.GetLocalPlayerEntity();
    if (rules == nullptr || player == nullptr) return;
    rules->AddCompanion(Name::Intern("CorrumCompanion"));
    Entity* companion = rules->GetCompanion(0);
    if (companion != nullptr && FollowEntity(companion, player)) m_companion.Assign(companion);
    if (SimulationManager* simulation = SimulationManager::Get())
      m_mailbox.Assign(
          tour::FindByPrototype(simulation->GetWorld(WORLD_Game), CoInteraction::GetStaticType(), "Mailbox"));
  }
  void OnFinishing(TourContext& context) override {
    Entity* companion = m_companion.Get();
    Entity* player = context.app.GetLocalPlayerEntity();
    CoControllerAI* follower = companion != nullptr ? companion->GetComponent<CoControllerAI>() : nullptr;
    CoTransform* from = companion != nullptr ? companion->GetComponent<CoTransform>() : nullptr;
    CoTransform* to = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    if (follower == nullptr || from == nullptr || to == nullptr) {
      std::fprintf(context.out, "Party: no companion follows the player\n");
      return;
    }
    const vec3 gap = to->GetWorldPosition() - from->GetWorldPosition();
    std::fprintf(context.out, "Party: companion %.3f from the player, %u teleports; %s\n",
                 double(std::sqrt(vec3::Dot(gap, gap))), follower->GetTeleportCount(), MailboxAnswer(player));
  }
  void OnEnded(TourContext&) override {
    m_companion.Release();
    m_mailbox.Release();
  }

private:
  const char* MailboxAnswer(Entity* player) {
    Entity* mailbox = m_mailbox.Get();
    CoInteraction* interaction = mailbox != nullptr ? mailbox->GetComponent<CoInteraction>() : nullptr;
    CoTransform* at = mailbox != nullptr ? mailbox->GetComponent<CoTransform>() : nullptr;
    if (interaction == nullptr || at == nullptr) return "no mailbox is placed";
    const vec3 gap = player->GetComponent<CoTransform>()->GetWorldPosition() - at->GetWorldPosition();
    return interaction->CanInteract(player, vec3::Dot(gap, gap), false) ? "the player may interact with the mailbox"
                                                                         : "the player may not interact with the mailbox";
  }

  EntityRef m_companion;
  EntityRef m_mailbox;
};

}  // namespace

TourStep* MakePartyTourStep() { return new PartyTourStep; }
