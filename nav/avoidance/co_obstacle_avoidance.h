// CoObstacleAvoidance: local steering of a walking agent around the bodies
// near it. Every step a movement action hands the component its desired
// direction, speed and target (SetRequest); the world's avoidance pass
// then predicts contacts with the agent's neighbours over a short horizon
// and answers with an avoidance direction and strength, and with flags that
// tell the action to stop (a path obstruction ahead, or for stop-only
// agents a body in the way), that its target place is occupied, or that
// friends block it. Friendly AI agents in the way are asked to step aside
// (GiveWayPoint finds them the spot).
//
// Neighbours are rebuilt every 16 steps, each agent on its own phase, from
// the world's entity partition, the world's CoObstacle components and the
// path obstructions near the agent.
//
// Steering runs in batches of nine components on the world's job
// dispatcher when it has workers (inline otherwise). A steering job writes
// only its own component; everything that writes another agent or draws
// from the world's generator (the give-way requests) and the target-place
// test are done by the batch's apply, on the simulation thread, in batch
// order, so the results do not depend on the number of workers.
// CompleteObstacleAvoidance finishes every batch and its apply before the
// movement tasks read the results.
//
// Record "CoObstacleAvoidance" (parent Component, factory); the world
// keeps it in its avoidance list.
//
// Ownership: the entity owns the component; the component holds counts on
// its neighbours and on the entity its request approaches. Threads: see
// above; SetRequest, Update, the rebuild and apply on the simulation
// thread. Failures: neighbours that are gone or queued for deletion are
// skipped until the next rebuild; no path data beside a requester makes
// GiveWayPoint answer false.
#pragma once

#include <vector>

#include "core/containers/handle_pool.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/threads/task_dispatcher.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class CoPhysics;

// Whether `agent` would break `body` by touching it (an agent steers
// through what it breaks). The game's damageable settings install it;
// without one nothing breaks.
using ContactBreakTest = bool (*)(Entity* agent, Entity* body);
void SetContactBreakTest(ContactBreakTest test);

class CoObstacleAvoidance : public Component {
public:
  static constexpr const char* kTypeName = "CoObstacleAvoidance";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  static constexpr u32 kBatchSize = 9;
  static constexpr u32 kRefreshSteps = 16;
  static constexpr f32 kMaxNeighbourRadius = 30.0f;
  // The time to target of an agent that does not want to move.
  static constexpr f32 kNoTimeToTarget = 3.4e38f;
  // Neighbour kinds and the "no contribution" category.
  static constexpr s32 kKindSoft = 1;
  static constexpr s32 kKindHard = 2;
  static constexpr s32 kNoCategory = 6;
  // Steps of being blocked by friends after which an agent stops waiting
  // for them and goes on.
  static constexpr s32 kFriendBlockLimit = 90;

  struct Neighbour {
    EntityRef entity;
    s32 kind = 0;
    bool friendly = false;
    f32 radius = 0.0f;
    f32 bottom = 0.0f;
    f32 top = 0.0f;
    s32 category = kNoCategory;
    vec3 away{0, 0, 0};
    f32 weight = -1.0f;
  };

  CoObstacleAvoidance();
  ~CoObstacleAvoidance() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPostConstruction() override;

  // Called by a movement action every step it drives the agent.
  void SetRequest(const vec3& target, Entity* targetEntity, const vec3& direction, f32 speed,
                  bool ignoreTargetBlockers);

  // The neighbour list from the partition, the world's obstacles and the
  // path obstructions (simulation thread).
  void RebuildNeighbours();
  // 0 ignore, 1 soft, 2 hard; `relation` as GetTeamRelation answers it.
  s32 Classify(Entity* candidate, s32 relation);
  // The steering job and the batch's apply.
  void Steer(TaskDispatcher::ThreadTask* task);
  void Apply(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  const std::vector<Neighbour>& GetNeighbours() const { return Neighbours; }
  bool IsNeighbourListActive() const { return m_active; }

  // Fields (see the type's description).
  f32 NeighbourRadius = 0.0f;
  bool OnlyAvoidNonPhysical = false;
  bool AvoidBreakables = false;
  bool StopForFriends = false;
  bool UseStopOnlyAvoidance = false;
  u32 NextNeighbourRefresh = 0;
  std::vector<Neighbour> Neighbours;
  std::vector<PoolHandle> PathObstructions;
  std::vector<u32> BlockingNeighbours;
  std::vector<Neighbour*> Contributions;
  bool HasRequest = false;
  vec3 DesiredDirection{0, 0, 0};
  f32 DesiredSpeed = 0.0f;
  vec3 TargetPoint{-1, -1, -1};
  mat4 TargetFrame = mat4::Identity();
  vec3 TargetFramePoint{0, 0, 0};
  bool IgnoreTargetBlockers = false;
  EntityRef TargetEntity;
  bool ResultReady = false;
  bool TargetFree = true;
  bool Blocked = false;
  bool FriendBlocking = false;
  bool StuckWithFriend = false;
  s32 FriendBlockCount = 0;
  vec3 AvoidDirection{0, 0, 0};
  f32 AvoidStrength = 0.0f;

private:
  // A friend the steering job found in the way: asked to give way by apply
  // when `force` (it stands still and has blocked for a while) or when it
  // already gives way to this agent. Raw pointers: entities are deleted
  // only between steps.
  struct GiveWayAsk {
    Entity* friendEntity;
    bool force;
  };

  void FriendCheck(const vec3& own, CoPhysics* body, f32 timeToTarget);
  // The neighbour's place and velocity; false when it is gone, queued for
  // deletion or without physics.
  static CoPhysics* LivePhysics(Neighbour& record);

  // The neighbour's physics as `LivePhysics` answers it (null for none),
  // one per neighbour, looked up once by Update on the simulation thread
  // for the steering job that follows in the same step.
  CoPhysics* NeighbourPhysics(u32 index);

  bool m_active = false;
  std::vector<GiveWayAsk> m_giveWay;
  std::vector<CoPhysics*> m_neighbourPhysics;
  bool m_neighbourPhysicsReady = false;
};

// The point beside a requester's way that the agent `self` steps to when
// asked to give way (requester = the owner of `requester`); false when the
// agent is not in front of the requester or no pathable spot was found.
// Draws one number from the world's generator (simulation thread).
bool GiveWayPoint(Entity* self, CoObstacleAvoidance* requester, vec3* point);

// The world's avoidance pass around its CoObstacleAvoidance list: the
// batches of the step, on `jobs` when it has workers, finished (steer and
// apply) by Complete.
void PrepareObstacleAvoidance(TaskDispatcher* jobs);
void CompleteObstacleAvoidance(TaskDispatcher* jobs);
// Steps in which at least one agent got an avoidance direction, since the
// process started (the program's exit line shows it).
u32 GetAvoidanceSteeringSteps();
