// Navigation: once the level is in, the path tiles the terrain tiles
// placed in the world grid: how many are attached, their terrain and
// nav-mesh patches, the entrance pairs linked across block and tile
// borders, the nearest pathable point to the player's start, and the
// walker villager's navigation: its state, tolerances and whether it
// stands on valid path data. Once the worlds exist the walker is sent
// with CoNavigation::PathToPoint: in a run long enough for it (at least
// 2000 frames, or one without a limit, neither recording nor playing back
// a match) from beside the player's start
// around the west end of the street's first house and up onto the ramp's
// nav mesh, in a shorter one a few steps west along the front of that house;
// arrived, it turns toward the player.
// At exit one line tells its navigation state, the result message it
// heard, the steps it took to arrive, where it stands and which way it
// faces, and the legs of the route it followed.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "nav/actions/turn_to_action.h"
#include "nav/co_navigation.h"
#include "nav/high_level_graph.h"
#include "nav/movement_path.h"
#include "nav/nav_messages.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/route_legs.h"
#include "nav/tile_nav_data.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "world/level/level.h"

namespace {

// Hears the result messages navigation sends the walker.
class WalkerEar : public RTTIObject {
public:
  void HandleMessage(Message* message) override {
    RTTIType* type = message != nullptr ? message->GetType() : nullptr;
    if (type == nullptr) return;
    for (RTTIType* result : {OnMoveCompletedMessage::GetStaticType(), OnMoveFailedMessage::GetStaticType(),
                             OnMoveAbortedMessage::GetStaticType(), StuckEntityMessage::GetStaticType()})
      if (IsA(type, result)) heard = type->Name.Text();
  }
  std::string heard = "no message";
};

class NavigationTourStep : public TourStep {
public:
  ~NavigationTourStep() override { Forget(); }
  const char* GetName() const override { return "navigation"; }
  // Runs after the level step, which has the level loaded by now.
  void OnGameStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
    if (level == nullptr) return;
    const WorldGrid& grid = GetWorldGrid();
    u32 attached = 0, terrain = 0, meshes = 0, linked = 0;
    for (const TileNavData* tile : grid.loaded) {
      if (tile->IsReady()) ++attached;
      terrain += tile->terrainPatchCount;
      meshes += tile->navMeshPatchCount;
      for (const EntranceNode& entrance : tile->entrances)
        if (entrance.patch != nullptr && entrance.twin != kNavNoHandle) ++linked;
    }
    std::fprintf(context.out,
                 "Navigation: %u path tiles attached of %u placed, %u terrain and %u nav-mesh patches, %u linked "
                 "entrance pairs\n",
                 attached, grid.loaded.Count(), terrain, meshes, linked / 2);
    const vec3& start = level->GetStart();
    vec3 nearest = start;
    if (FindNearestPathablePoint(start, vec3(1, 0, 0), 0.0f, &nearest, 0.5f, 32.0f, 2.0f, 180.0f)) {
      std::fprintf(context.out, "Navigation: nearest pathable point to the player start (%g, %g, %g): (%g, %g, %g)\n",
                   double(start.x), double(start.y), double(start.z), double(nearest.x), double(nearest.y),
                   double(nearest.z));
    } else {
      std::fprintf(context.out, "Navigation: no pathable point near the player start (%g, %g, %g)\n",
                   double(start.x), double(start.y), double(start.z));
    }
    PrintWalker(context.out, simulation);
    std::fflush(context.out);
  }

  void OnStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    m_world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    Entity* walker = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kWalker)) : nullptr;
    CoNavigation* navigation = walker != nullptr ? walker->GetComponent<CoNavigation>() : nullptr;
    if (m_world == nullptr || navigation == nullptr) return;
    m_walker.Assign(walker);
    walker->AddListener(&m_ear);
    m_startStep = m_world->GetStepCount();
    // A recorded or played-back match keeps the short walk whatever its
    // length: the villagers' idles draw from the world's generator, and a
    // play-through that grows past the threshold must still meet the same
    // villagers.
    const u32 frames = context.app.GetFrameLimit();
    const bool matchRun = context.app.GetSettings().record.mode != 0;
    const bool longRun = !matchRun && (frames == 0 || frames >= kLongWalkFrames);
    const vec3 goal = longRun ? kOnTheRamp : navigation->GetOwnPosition() + kShortWalk;
    m_sent = navigation->PathToPoint(goal, -1.0f, -1.0f) != nullptr;
  }

  void OnFrame(TourContext& context) override {
    CoNavigation* navigation = WalkerNavigation();
    if (navigation == nullptr || !m_sent || m_turned) return;
    if (const auto* route = dynamic_cast<const ReferencePath*>(navigation->GetCurrentPath()))
      if (const Array<PathLeg*>* legs = route->GetLegs()) {
        m_legs.clear();
        for (const PathLeg* leg : *legs) m_legs.push_back(*leg);
      }
    if (navigation->IsMoving()) return;
    // Arrived (or given up): face the player once.
    m_arrivedStep = m_world->GetStepCount();
    m_turned = true;
    Entity* player = context.app.GetLocalPlayerEntity();
    KW::State* state =
        navigation->GetStateMachine() != nullptr ? navigation->GetStateMachine()->GetCurrentState() : nullptr;
    if (player == nullptr || state == nullptr) return;
    auto* turn = new TurnToAction();
    turn->SetTarget(player, vec3(0, 0, 0));
    state->QueueAction(turn);
  }

  void OnFinishing(TourContext& context) override {
    CoNavigation* navigation = WalkerNavigation();
    if (navigation != nullptr && m_sent) PrintWalk(context.out, navigation);
    Forget();
  }

private:
  CoNavigation* WalkerNavigation() {
    Entity* walker = m_walker.Get();
    return walker != nullptr ? walker->GetComponent<CoNavigation>() : nullptr;
  }

  void Forget() {
    if (Entity* walker = m_walker.Get()) walker->RemoveListener(&m_ear);
    m_walker.Release();
  }

  void PrintWalk(std::FILE* out, CoNavigation* navigation) {
    StateMachine* machine = navigation->GetStateMachine();
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    const vec3 at = navigation->GetOwnPosition();
    f64 heading = 0.0;
    if (CoTransform* transform = navigation->GetOwner()->GetComponent<CoTransform>()) {
      const vec3 forward = transform->GetZAxis();
      heading = std::atan2(f64(forward.x), f64(forward.z)) * 180.0 / 3.14159265358979323846;
    }
    std::string arrival = "still walking";
    if (m_turned)
      arrival = (m_ear.heard == OnMoveCompletedMessage::kTypeName ? "arrived after " : "stopped after ") +
                std::to_string(m_arrivedStep - m_startStep) + " steps";
    std::string legs;
    for (const PathLeg& leg : m_legs) {
      char text[96];
      std::snprintf(text, sizeof text, "%s0x%08x (%.1f, %.1f) -> (%.1f, %.1f)", legs.empty() ? "" : ", ", leg.patch,
                    f64(leg.fromPosition.x), f64(leg.fromPosition.z), f64(leg.toPosition.x), f64(leg.toPosition.z));
      legs += text;
    }
    std::fprintf(out,
                 "Navigation: walker %s in %s, %s, %s, at (%.9g, %.9g, %.9g) heading %.3f, route of %zu %s%s%s\n",
                 kWalker, state != nullptr ? state->GetType()->Name.Text() : "no state", m_ear.heard.c_str(),
                 arrival.c_str(), f64(at.x), f64(at.y), f64(at.z), heading, m_legs.size(),
                 m_legs.size() == 1 ? "leg" : "legs", legs.empty() ? "" : ": ", legs.c_str());
    std::fflush(out);
  }

  static void PrintWalker(std::FILE* out, SimulationManager* simulation) {
    Entity* walker = simulation->FindEntityByName(Name::Intern(kWalker));
    CoNavigation* navigation = walker != nullptr ? walker->GetComponent<CoNavigation>() : nullptr;
    if (navigation == nullptr) {
      std::fprintf(out, "Navigation: no walker %s with a navigation\n", kWalker);
      return;
    }
    StateMachine* machine = navigation->GetStateMachine();
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    std::fprintf(out,
                 "Navigation: walker %s in %s, default tolerance %g, follow distance %g, arrival %g, success %g, "
                 "%s valid path data\n",
                 kWalker, state != nullptr ? state->GetType()->Name.Text() : "no state",
                 double(navigation->DefaultDistanceTolerance), double(navigation->FollowDistance),
                 double(navigation->ArrivalTolerance), double(navigation->SuccessTolerance),
                 navigation->IsOnValidPath() ? "on" : "off");
  }

  static constexpr const char* kWalker = "Villager_Walker";
  // Four units up the ramp, on its nav mesh, about 32 units of route away
  // (over the ground to the ramp's lower exit, then on the mesh): the
  // walker walks about 1.4 units a second, so it arrives after some 800
  // game steps, and the follower settles at its place some 150 steps
  // later; a default headless run steps the game world only 75 times, so
  // it walks a few steps west instead. The goal stays in the start's tile:
  // later the tile walk of a long run takes the active window away from
  // the start, which would put a walker further north to sleep with its
  // tile.
  static constexpr vec3 kOnTheRamp{-18.0f, 1.0f, 22.0f};
  static constexpr u32 kLongWalkFrames = 2000;
  static constexpr vec3 kShortWalk{-2.5f, 0.0f, -1.0f};

  SimWorld* m_world = nullptr;
  EntityRef m_walker;
  WalkerEar m_ear;
  bool m_sent = false;
  bool m_turned = false;
  u32 m_startStep = 0;
  u32 m_arrivedStep = 0;
  std::vector<PathLeg> m_legs;
};

}  // namespace

TourStep* MakeNavigationTourStep() { return new NavigationTourStep; }
