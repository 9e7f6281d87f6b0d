// Following: the follower villager keeps its place beside the walker
// through a FollowEntityAction on its action queue; both villagers carry
// obstacle avoidance. At exit one line tells the follower's distance to
// its place, whether its navigation counts it in place, and in how many
// steps avoidance turned some agent; two runs of the same data print the
// same line.
#include <cmath>
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/movement_actions.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "nav/navigation_states.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"

namespace {

class FollowTourStep : public TourStep {
public:
  const char* GetName() const override { return "follow"; }

  void OnStarted(TourContext&) override {
    SimulationManager* simulation = SimulationManager::Get();
    Entity* walker = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kWalker)) : nullptr;
    Entity* follower = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kFollower)) : nullptr;
    CoActionQueue* queue = follower != nullptr ? follower->GetComponent<CoActionQueue>() : nullptr;
    StateMachine* machine = queue != nullptr ? queue->GetStateMachine() : nullptr;
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    if (walker == nullptr || state == nullptr) return;
    m_steeringAtStart = GetAvoidanceSteeringSteps();
    // Beside the walker, on its left and a little behind.
    state->QueueAction(new FollowEntityAction(walker, kPlace, true, false));
  }

  void OnFinishing(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    Entity* follower = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kFollower)) : nullptr;
    CoNavigation* navigation = follower != nullptr ? follower->GetComponent<CoNavigation>() : nullptr;
    if (navigation == nullptr) {
      std::fprintf(context.out, "Follow: %s is not in the level\n", kFollower);
      return;
    }
    StateMachine* machine = navigation->GetStateMachine();
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    const bool following =
        state != nullptr && IsA(state->GetType(), CoNavigation::FollowInFormationState::GetStaticType());
    const bool inPlace = following && static_cast<CoNavigation::FollowInFormationState*>(state)->IsInPlace();
    const vec3 at = navigation->GetOwnPosition();
    const vec3 place = navigation->GetTargetPoint();
    const f64 distance = std::hypot(f64(place.x) - f64(at.x), f64(place.z) - f64(at.z));
    std::fprintf(context.out, "Follow: %s after %s, %.3f from its place, %s, avoidance steered in %u steps\n", kFollower,
                 kWalker, distance, inPlace ? "in place" : "not in place",
                 GetAvoidanceSteeringSteps() - m_steeringAtStart);
    std::fflush(context.out);
  }

private:
  static constexpr const char* kWalker = "Villager_Walker";
  static constexpr const char* kFollower = "Villager_Follower";
  static constexpr vec3 kPlace{1.5f, 0.0f, -1.0f};

  u32 m_steeringAtStart = 0;
};

}  // namespace

TourStep* MakeFollowTourStep() { return new FollowTourStep(); }
