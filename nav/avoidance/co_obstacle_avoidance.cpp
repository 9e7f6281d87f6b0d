/*
 * Steers agents around nearby bodies and stops them when something blocks the way. SetRequest
 * stores the wish, Update refreshes the neighbours and either runs the work inline or queues it in
 * g_batches, Steer computes a direction and strength, and Apply finishes what must stay on the
 * simulation thread. The world's pass calls PrepareObstacleAvoidance before the updates and
 * CompleteObstacleAvoidance after them; queued results are not ready until the latter returns.
 * GiveWayPoint serves the other side, finding a friend somewhere to step aside.
 */
#include "nav/avoidance/co_obstacle_avoidance.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/math/bounds.h"
#include "core/math/scalar.h"
#include "game/player/co_controller_agent.h"
#include "game/player/co_team.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/avoidance/co_obstacle.h"
#include "nav/co_controller.h"
#include "nav/co_navigation.h"
#include "nav/path_obstruction.h"
#include "nav/path_queries.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "physics/entity_partition.h"
#include "physics/physics_world.h"

namespace {

// Cosines stand for the angles so that the tests can compare dot products directly. kCos75 is also
// the sine of 15 degrees, which is how the side choice in Steer uses it.
constexpr f32 kCos40 = 0.76604444f;
constexpr f32 kCos75 = 0.25881904f;
constexpr f32 kCos150 = -0.86602540f;
// Bodies further apart than this vertically never meet.
constexpr f32 kVerticalReach = 10.0f;
constexpr f32 kSideStep = 0.8f;
constexpr f32 kStrengthRate = 0.05f;

void CoObstacleAvoidanceAttributeTable(Array<Attribute*>& list) {
  using C = CoObstacleAvoidance;
  const auto flag = [&list](s32 offset, const char* name, const char* text) {
    Described(Defaulted(AddReferenceAttribute<bool>(list, offset, name), false), text);
  };
  flag(KW_ATTRIBUTE_OFFSET(C, StopForFriends), "StopForFriends",
       "If true, stop and wait for friends to move when they are blocking you.");
  flag(KW_ATTRIBUTE_OFFSET(C, UseStopOnlyAvoidance), "UseStopOnlyAvoidance",
       "If true, never go around stuff, just stop when we get something in our way");
  flag(KW_ATTRIBUTE_OFFSET(C, OnlyAvoidNonPhysical), "OnlyAvoidNonPhysical",
       "If true, only avoid non-physical obstacles");
}

vec3 Flat(const vec3& v) { return vec3(v.x, 0.0f, v.z); }
f32 FlatLengthSquared(const vec3& v) { return v.x * v.x + v.z * v.z; }
f32 FlatDot(const vec3& a, const vec3& b) { return a.x * b.x + a.z * b.z; }

// The earliest time at which p + u s comes within R (horizontal), in the
// numerically stable form; -1 when it never does. Separating bodies give
// a negative time.
f32 CollisionTime(const vec3& p, const vec3& u, f32 R) {
  // Solves |p + u t| = R as a quadratic in t. With p 10 ahead, u closing at 2 and R 2, the roots
  // are 4 and 6, so contact comes at 4. If the bodies already overlap, the first root is negative
  // and the later one, the moment they part, is returned.
  const f32 a = FlatLengthSquared(u);
  // No relative motion: the bodies keep their distance.
  if (a < Math::kDivisionGuard) return -1.0f;
  f32 later = 0.0f;
  f32 first = 0.0f;
  if (SolveQuadratic(a, 2.0f * FlatDot(p, u), FlatLengthSquared(p) - R * R, later, first) == 0) return -1.0f;
  return first >= 0.0f ? first : later;
}

ContactBreakTest g_contactBreakTest = nullptr;

// Whether the agent would break the body on contact: the game's damageable
// settings answer; without them nothing breaks.
bool WouldBreak(Entity* agent, Entity* body) {
  return g_contactBreakTest != nullptr && agent != nullptr && body != nullptr && g_contactBreakTest(agent, body);
}

// The batches of the step, reused from step to step.
struct AvoidanceBatches {
  // Held by pointer so that a batch already handed to the workers keeps its address when the
  // vector grows.
  std::vector<std::unique_ptr<TaskBatch<CoObstacleAvoidance>>> batches;
  u32 used = 0;
  TaskDispatcher* jobs = nullptr;
  bool inUse = false;
  bool steeredThisStep = false;
  u32 steeringSteps = 0;
};
AvoidanceBatches g_batches;

void Submit(TaskBatch<CoObstacleAvoidance>* batch) {
  g_batches.jobs->AddTasks(1, batch, sizeof(TaskBatch<CoObstacleAvoidance>));
  // A full batch goes to the workers at once: held back until the
  // dispatcher has collected several, the first agents' steering would
  // wait for the simulation thread to prepare the next ones, and the
  // simulation thread would end up steering them itself in
  // CompleteObstacleAvoidance.
  g_batches.jobs->SubmitPendingBatch();
}

TaskBatch<CoObstacleAvoidance>* NewBatch() {
  if (g_batches.used == g_batches.batches.size())
    g_batches.batches.push_back(std::make_unique<TaskBatch<CoObstacleAvoidance>>(&CoObstacleAvoidance::Steer,
                                                                                 &CoObstacleAvoidance::Apply));
  return g_batches.batches[g_batches.used++].get();
}

// Appends to the newest batch while it has room and its dispatcher is still null, which marks it
// as not handed over. A full batch is submitted when the next component arrives, or by
// CompleteObstacleAvoidance if none does.
void AddToBatch(CoObstacleAvoidance* component) {
  TaskBatch<CoObstacleAvoidance>* last = g_batches.used > 0 ? g_batches.batches[g_batches.used - 1].get() : nullptr;
  if (last != nullptr && last->m_objects.Count() < CoObstacleAvoidance::kBatchSize && last->dispatcher == nullptr) {
    last->m_objects.PushBack(component);
    return;
  }
  if (last != nullptr && last->dispatcher == nullptr && !last->m_objects.IsEmpty()) Submit(last);
  TaskBatch<CoObstacleAvoidance>* batch = NewBatch();
  batch->m_objects.PushBack(component);
}

}  // namespace

// --- Type record ------------------------------------------------------------------

RTTIType* CoObstacleAvoidance::GetStaticType() {
  return StaticTypeRecord<CoObstacleAvoidance>(&Component::GetStaticType, &ClassFactory<CoObstacleAvoidance>,
                                               &CoObstacleAvoidance::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoObstacleAvoidance::GetAttributes() {
  return ClassAttributeList<CoObstacleAvoidance, Component>(&CoObstacleAvoidanceAttributeTable);
}

CoObstacleAvoidance::CoObstacleAvoidance() { Type = GetStaticType(); }

CoObstacleAvoidance::~CoObstacleAvoidance() = default;

// --- Life cycle ----------------------------------------------------------------------

namespace {

// Covers three time units of travel at top speed plus the body's own radius, up to the cap. A top
// speed of 5 and a radius of 0.5 ask for 15.5. A missing component counts as zero.
f32 ComputeNeighbourRadius(Entity* owner) {
  f32 speed = 0.0f;
  if (CoNavigation* navigation = owner != nullptr ? owner->GetComponent<CoNavigation>() : nullptr)
    if (CoLocomotion* locomotion = navigation->GetLocomotion()) speed = locomotion->GetTopSpeed();
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  const f32 radius = physics != nullptr ? physics->GetCachedHorizontalRadius() : 0.0f;
  return std::min(speed * 3.0f + radius, CoObstacleAvoidance::kMaxNeighbourRadius);
}

}  // namespace

void CoObstacleAvoidance::OnPostConstruction() {
  CoPhysics* physics = GetOwner() != nullptr ? GetOwner()->GetComponent<CoPhysics>() : nullptr;
  // Character bodies get this from their size: under 1 in radius they go round breakables,
  // otherwise Classify ignores what they would break. Other bodies keep the value they had.
  if (physics != nullptr && IsA(physics->GetType(), CoPhysicsCharacter::GetStaticType()))
    AvoidBreakables = physics->GetCachedHorizontalRadius() < 1.0f;
  NeighbourRadius = ComputeNeighbourRadius(GetOwner());
}

void CoObstacleAvoidance::OnAttached() {
  SimWorld* world = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr;
  // A random delay of 0 to 15 steps spreads the neighbour rebuilds of agents attached together
  // over different steps.
  if (world != nullptr) NextNeighbourRefresh = world->GetStepCount() + (world->GetRandom().Next() & 15u);
  m_active = true;
}

void CoObstacleAvoidance::OnDetached() { m_active = false; }

// Stores one steering wish, which Steer consumes by clearing HasRequest, so steady steering needs
// a new request for every step. ResultReady stays false from here until Steer ends.
void CoObstacleAvoidance::SetRequest(const vec3& target, Entity* targetEntity, const vec3& direction, f32 speed,
                                     bool ignoreTargetBlockers) {
  TargetPoint = target;
  TargetEntity.Assign(targetEntity);
  DesiredDirection = direction;
  DesiredSpeed = speed;
  IgnoreTargetBlockers = ignoreTargetBlockers;
  ResultReady = false;
  HasRequest = true;
}

void CoObstacleAvoidance::Update(f32) {
  if (!HasRequest) {
    FriendBlockCount = 0;
    AvoidDirection = vec3(0, 0, 0);
    AvoidStrength = 0.0f;
    return;
  }
  SimWorld* world = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr;
  const u32 step = world != nullptr ? world->GetStepCount() : 0;
  // The signed difference keeps the comparison right when the step counter wraps: step 2 against a
  // due step of 0xFFFFFFFE gives 4, so the refresh is due.
  if (s32(step - NextNeighbourRefresh) >= 0) {
    RebuildNeighbours();
    NextNeighbourRefresh = step + kRefreshSteps;
  }
  if (g_batches.inUse && g_batches.jobs != nullptr) {
    // Steering jobs read these transforms: bring any stale world
    // transform up to date here, on the simulation thread, so that no job
    // writes one. A batch handed over earlier never reads a transform
    // that is still stale here. The job takes the neighbours' physics
    // found here instead of looking each up again.
    if (CoTransform* own = GetOwner()->GetComponent<CoTransform>()) own->GetWorldPosition();
    // Kept parallel to Neighbours, index for index, so that list must not change between here and
    // Apply.
    m_neighbourPhysics.resize(Neighbours.size());
    for (u32 i = 0; i < Neighbours.size(); ++i) {
      CoPhysics* physics = LivePhysics(Neighbours[i]);
      if (physics != nullptr) physics->GetWorldPosition();
      m_neighbourPhysics[i] = physics;
    }
    m_neighbourPhysicsReady = true;
    AddToBatch(this);
    return;
  }
  m_neighbourPhysicsReady = false;
  Steer(nullptr);
  Apply(nullptr, nullptr);
}

// --- Neighbours ------------------------------------------------------------------

s32 CoObstacleAvoidance::Classify(Entity* candidate, s32 relation) {
  Entity* owner = GetOwner();
  if (candidate == nullptr || candidate == owner) return 0;
  CoPhysics* physics = candidate->GetComponent<CoPhysics>();
  if (physics == nullptr || physics->GetCollisionLayer() == kLAYER_Debris || !physics->IsDOAObstacle) return 0;
  if (!AvoidBreakables && WouldBreak(owner, candidate)) return 0;
  if (UseStopOnlyAvoidance) return relation == 2 ? 0 : kKindHard;
  CoPhysics* own = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  const u32 ownWord = own != nullptr ? own->GetCollisionWord() : 0x1ffffu;
  // Bodies whose filters let them pass through each other are still steered around, but as soft
  // neighbours that rank behind every hard one.
  if (!CollisionTest(physics->GetCollisionWord(), ownWord, GetCollisionMatrix())) return kKindSoft;
  return kKindHard;
}

// Collects moving entities from the partition, then the world's obstacle components, then the path
// obstructions nearby. Radius and height bounds are copied into each record and stay fixed until
// the next rebuild, while Steer reads positions and velocities afresh.
void CoObstacleAvoidance::RebuildNeighbours() {
  Entity* owner = GetOwner();
  NeighbourRadius = ComputeNeighbourRadius(owner);
  Neighbours.clear();
  PathObstructions.clear();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  if (transform == nullptr || world == nullptr) return;
  const vec3 own = transform->GetWorldPosition();
  auto add = [this](Entity* entity, s32 kind, bool friendly, CoPhysics* physics) {
    Neighbour record;
    record.entity.Assign(entity);
    record.kind = kind;
    record.friendly = friendly;
    record.radius = physics->GetCachedHorizontalRadius();
    const Box3& bounds = physics->GetLocalBoundsCached();
    record.bottom = bounds.min.y;
    record.top = bounds.max.y;
    Neighbours.push_back(std::move(record));
  };

  static Array<Entity*> found(kMEMTAG_Navigation);
  std::vector<Entity*> obstaclesSeen;
  EntityPartition* partition = world->GetEntityPartition();
  if (!OnlyAvoidNonPhysical && partition != nullptr) {
    partition->Query(Sphere{own, NeighbourRadius}, found, u32(kQUERY_AllMoving));
    for (Entity* entity : found) {
      if (entity == owner) continue;
      const s32 relation = GetTeamRelation(owner, entity);
      const s32 kind = Classify(entity, relation);
      if (kind != 0)
        add(entity, kind, relation == 1 && GetControllerAgent(entity) != nullptr, entity->GetComponent<CoPhysics>());
      // Remembered even when Classify rejected it, so that the obstacle list below does not bring
      // it back as a hard neighbour.
      if (entity->GetComponent<CoObstacle>() != nullptr) obstaclesSeen.push_back(entity);
    }
  }

  CoPhysics* ownPhysics = owner->GetComponent<CoPhysics>();
  const u32 ownWord = ownPhysics != nullptr ? ownPhysics->GetCollisionWord() : 0x1ffffu;
  for (Component* component : world->GetTypeList(SimWorld::kLIST_Obstacle)) {
    Entity* entity = component != nullptr ? component->GetOwner() : nullptr;
    if (entity == nullptr || entity == owner) continue;
    if (std::find(obstaclesSeen.begin(), obstaclesSeen.end(), entity) != obstaclesSeen.end()) continue;
    if (!AvoidBreakables && WouldBreak(owner, entity)) continue;
    CoPhysics* physics = entity->GetComponent<CoPhysics>();
    if (physics == nullptr || !CollisionTest(physics->GetCollisionWord(), ownWord, GetCollisionMatrix())) continue;
    const vec3 gap = physics->GetWorldPosition() - own;
    if (std::sqrt(FlatLengthSquared(gap)) < NeighbourRadius + physics->GetCachedHorizontalRadius())
      add(entity, kKindHard, false, physics);
  }

  static Array<PathObstruction*> near(kMEMTAG_Navigation);
  near.SetCount(0);
  PathObstructionSet& set = GetPathObstructionSet();
  set.CollectInBox(vec4(own.x - NeighbourRadius, own.z - NeighbourRadius, own.x + NeighbourRadius,
                        own.z + NeighbourRadius),
                   near);
  for (PathObstruction* obstruction : near) PathObstructions.push_back(obstruction->handle);
}

// A neighbour can be removed in the steps between rebuilds, so each lookup goes through the
// reference and treats an entity queued for deletion as gone.
CoPhysics* CoObstacleAvoidance::LivePhysics(Neighbour& record) {
  Entity* entity = record.entity.Get();
  if (entity == nullptr || entity->IsDeleteQueued()) return nullptr;
  return entity->GetComponent<CoPhysics>();
}

CoPhysics* CoObstacleAvoidance::NeighbourPhysics(u32 index) {
  return m_neighbourPhysicsReady ? m_neighbourPhysics[index] : LivePhysics(Neighbours[index]);
}

// --- Steering ------------------------------------------------------------------------

void CoObstacleAvoidance::Steer(TaskDispatcher::ThreadTask*) {
  HasRequest = false;
  BlockingNeighbours.clear();
  Contributions.clear();
  m_giveWay.clear();
  TargetFree = true;
  Blocked = FriendBlocking = StuckWithFriend = false;
  // The last result is kept to smooth the new one. The members are cleared first, so each early
  // return below leaves a strength of zero.
  const vec3 previousDirection = AvoidDirection;
  const f32 previousStrength = AvoidStrength;
  AvoidDirection = vec3(0, 0, 0);
  AvoidStrength = 0.0f;

  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) {
    ResultReady = true;
    return;
  }
  const vec3 own = transform->GetWorldPosition();
  CoNavigation* navigation = owner->GetComponent<CoNavigation>();
  CoPhysics* body = owner->GetComponent<CoPhysics>();
  const f32 w = navigation != nullptr ? navigation->GetMovementWidth()
                                      : (body != nullptr ? body->GetCachedHorizontalRadius() : 0.0f);
  const vec3 v = DesiredDirection * DesiredSpeed;
  // An agent that does not want to move never reaches its target: without
  // this the time would be 0/0 at the target and poison every weight.
  const f32 tt = DesiredSpeed > 1e-5f ? std::sqrt(FlatLengthSquared(TargetPoint - own) +
                                                  (TargetPoint.y - own.y) * (TargetPoint.y - own.y)) /
                                            DesiredSpeed
                                      : kNoTimeToTarget;

  if (navigation == nullptr || !navigation->IgnorePathObstructions) {
    // Looks ahead by three times the speed, at most 15: a speed of 4 gives 12, a speed of 6 is cut
    // to 15. The segment holds the start and then the offset to its end, not the end itself.
    const f32 reach = std::min(3.0f * DesiredSpeed, 15.0f);
    const vec4 segment(own.x, own.z, DesiredDirection.x * reach, DesiredDirection.z * reach);
    if (GetPathObstructionSet().IsSegmentBlocked(segment, w, PathObstructions)) {
      Blocked = true;
      ResultReady = true;
      return;
    }
  }

  if (StopForFriends) FriendCheck(own, body, tt);

  const Box3 ownBounds = body != nullptr ? body->GetLocalBoundsCached() : Box3();
  const f32 ownBottom = body != nullptr ? ownBounds.min.y : 0.0f;
  const f32 ownTop = body != nullptr ? ownBounds.max.y : 0.0f;

  for (u32 i = 0; i < Neighbours.size(); ++i) {
    Neighbour& record = Neighbours[i];
    record.category = kNoCategory;
    CoPhysics* physics = NeighbourPhysics(i);
    if (physics == nullptr) continue;
    const vec3 at = physics->GetWorldPosition();
    const vec3 velocity = physics->GetVelocity();
    const vec3 p = Flat(at - own);
    const vec3 u = Flat(velocity - v);
    // Adding both radii into R lets the agent be treated as a point. The horizon T grows with the
    // neighbour's size, from 1.4 at radius 2 to 3 at radius 10 and above, and never passes the
    // time to the target.
    const f32 R = record.radius + w;
    const f32 T = std::min(std::min(record.radius * 0.2f + 1.0f, 3.0f), tt);
    const f32 dy = at.y - own.y;
    if (std::max(ownBottom, record.bottom + dy) - std::min(ownTop, record.top + dy) > kVerticalReach) continue;
    // Ranks run 0 to 2 for hard neighbours and 3 to 5 for soft ones, in the order touching now,
    // contact within the horizon, near miss. Lower ranks are blended first.
    const s32 base = record.kind == kKindHard ? 0 : 3;

    s32 category = kNoCategory;
    f32 weight = -1.0f;
    f32 contact = -1.0f;
    bool contactCase = false;
    if (FlatLengthSquared(p) < R * R) {
      category = base;
      weight = 1.0f;
      contact = 0.0f;
      contactCase = true;
    } else {
      const f32 t = CollisionTime(p, u, R);
      if (t >= -1e-5f && t <= T) {
        contactCase = true;
        contact = t;
        if (t < 1e-5f) {
          category = base;
          weight = 1.0f;
        } else {
          category = base + 1;
          // The squared falloff makes near contacts count far more than distant ones: with T 1.4,
          // contact at 0.7 weighs 0.25 and at 0.14 it weighs 0.81.
          const f32 k = 1.0f - t / T;
          weight = Math::Clamp(k * k, 0.0f, 1.0f);
        }
      } else {
        const f32 uu = FlatLengthSquared(u);
        // With no horizon left (at the target) nothing can be missed.
        if (uu < 1.0f || !(T > 0.0f)) continue;
        const f32 s = std::min(std::fabs(-FlatDot(p, u) / uu), T);
        // Near miss: q is the distance between the centres after time s, and passing up to 3
        // beyond R still counts. With q - R at 1.5 and s at half of T, the weight is 0.5 times
        // 0.25, or 0.125.
        const vec3 gap = Flat((at + velocity * s) - (own + v * s));
        const f32 q = std::sqrt(FlatLengthSquared(gap));
        if (!(q < R + 3.0f)) continue;
        category = base + 2;
        const f32 k = 1.0f - s / T;
        weight = Math::Clamp((1.0f - (q - R) / 3.0f) * (k * k), 0.0f, 1.0f);
      }
    }

    // Notes nearly still bodies that cover the target point, for Apply to test against the agent's
    // body placed there. This comes before the skips below because a body right at the target is
    // dropped there.
    if (contactCase && !IgnoreTargetBlockers) {
      Entity* entity = record.entity.Get();
      const f32 still = std::fabs(velocity.x) + std::fabs(velocity.y) + std::fabs(velocity.z);
      const vec3 toTarget = Flat(TargetPoint - at);
      if (still < 1.0f && contact <= 1.0f && entity != TargetEntity.Get() &&
          FlatLengthSquared(toTarget) + 1e-5f <= R * R)
        BlockingNeighbours.push_back(i);
    }

    const vec3 d = Flat(TargetPoint - at);
    const f32 dd = FlatLengthSquared(d);
    if (dd < 2e-5f) continue;
    const f32 dp = FlatDot(d, p);
    // Drops a neighbour lying beyond the target. With the neighbour 5 ahead and the target 3 ahead
    // on the same line, d points back and the cosine is -1, below the limit. When p is zero the
    // product is zero too, so the division is not reached.
    if (dp < 0.0f && dp / std::sqrt(dd * FlatLengthSquared(p)) < kCos150) continue;

    if (UseStopOnlyAvoidance && (category == 0 || (category == 1 && contact < 1.0f))) {
      Blocked = true;
      ResultReady = true;
      return;
    }

    if (category == kNoCategory || !(weight >= 0.05f)) continue;
    const f32 pp = FlatLengthSquared(p);
    if (pp < 1e-5f) {
      record.away = vec3(0, 0, 1);
    } else {
      const f32 length = std::sqrt(pp);
      record.away = vec3(-p.x / length, 0.0f, -p.z / length);
    }
    record.weight = weight;
    record.category = category;
    // Orders by rank, then by weight, and between nearly equal weights by the larger radius.
    // Inserting before the first entry the record beats keeps the strongest first, which matters
    // because the blend below may stop early.
    auto before = [&record](const Neighbour* e) {
      if (record.category != e->category) return record.category < e->category;
      if (record.weight > e->weight + 1e-5f) return true;
      if (std::fabs(record.weight - e->weight) <= 1e-5f) return record.radius > e->radius;
      return false;
    };
    auto at_ = std::find_if(Contributions.begin(), Contributions.end(), before);
    // Points into Neighbours, so that vector must not grow until Apply has cleared this list.
    Contributions.insert(at_, &record);
  }

  if (!Contributions.empty()) {
    f32 s = 0.9f * previousStrength;
    vec3 A = previousDirection * s;
    f32 budget = 2.0f;
    for (const Neighbour* c : Contributions) {
      // Each neighbour takes up to half of the remaining budget. At full weight the shares are 1,
      // 0.5, 0.25 and so on, and after the sixth the remainder, 0.03125, ends the loop.
      const f32 e = budget * 0.5f * c->weight;
      s = std::max(s, e);
      const vec3& away = c->away;
      // Cosine of the angle between the wanted direction and the neighbour. Within 40 degrees a
      // sideways push joins the one straight away from it, growing from 0 at the edge to kSideStep
      // dead ahead, where backing off alone would not get the agent past.
      const f32 facing = -(DesiredDirection.x * away.x + DesiredDirection.y * away.y + DesiredDirection.z * away.z);
      vec3 side(0, 0, 0);
      if (facing > kCos40) {
        const f32 f = (facing - kCos40) / (1.0f - kCos40);
        const f32 x1 = DesiredDirection.x * away.z - DesiredDirection.z * away.x;
        // A neighbour 15 degrees or more off the line is passed on the open side. Closer to dead
        // ahead the sign of the cross product could flip from step to step, so the side that
        // agrees with A, the sum so far, is taken.
        const f32 turn = std::fabs(x1) >= kCos75 ? x1 : away.z * A.x - away.x * A.z;
        const f32 sign = turn < 0.0f ? -1.0f : 1.0f;
        side = vec3(away.z, 0.0f, -away.x) * (sign * f * kSideStep);
      }
      A = A + away * e + side;
      budget -= e;
      if (budget < 0.05f) break;
    }
    const f32 aa = A.x * A.x + A.z * A.z;
    if (aa >= 0.1f) {
      const f32 inverse = Math::FastInvSqrt(aa);
      AvoidDirection = vec3(A.x * inverse, 0.0f, A.z * inverse);
      // The strength moves towards 0.8 s by at most 0.05 a step, so from 0 with s at 1 it needs
      // about 16 steps to reach 0.8.
      AvoidStrength = previousStrength + Math::Clamp(0.8f * s - previousStrength, -kStrengthRate, kStrengthRate);
    }
  }
  ResultReady = true;
}

// Looks for friends in a widening corridor ahead, as if the agent moved along its facing at nine
// tenths of the wanted speed. Friends met within 2 time units are noted for Apply; contact within
// 0.8 also sets FriendBlocking. It relies on Steer having found a transform.
void CoObstacleAvoidance::FriendCheck(const vec3& own, CoPhysics* body, f32 timeToTarget) {
  Entity* owner = GetOwner();
  CoTransform* transform = owner->GetComponent<CoTransform>();
  const vec3 f = transform->GetZAxis();
  const vec3 l = transform->GetLeft();
  const Box3 bounds = body != nullptr ? body->GetLocalBoundsCached() : Box3();
  const vec3 front = own + f * (body != nullptr ? bounds.max.z - 1.0f : 0.0f);
  const f32 reducedSpeed = DesiredSpeed * 0.9f;
  const vec3 v = f * reducedSpeed;
  const f32 h = body != nullptr ? (bounds.max.x - bounds.min.x) * 0.5f : 0.0f;
  // Arrival takes longer at the reduced speed: 0.45 at full speed becomes 0.5, and both horizons
  // shrink to that.
  const f32 a = reducedSpeed > 1e-5f && timeToTarget < kNoTimeToTarget ? timeToTarget / 0.9f : kNoTimeToTarget;
  const f32 stopHorizon = std::min(a, 0.8f);
  const f32 lookHorizon = std::min(a, 2.0f);

  bool friendClose = false;
  for (u32 i = 0; i < Neighbours.size(); ++i) {
    Neighbour& record = Neighbours[i];
    if (!record.friendly) continue;
    CoPhysics* physics = NeighbourPhysics(i);
    if (physics == nullptr) continue;
    const vec3 at = physics->GetWorldPosition();
    if (std::sqrt(FlatLengthSquared(at - own)) < record.radius + h + 2.0f) friendClose = true;
    const vec3 offset = at - front;
    const f32 along = vec3::Dot(offset, f);
    if (along < 0.0f) continue;
    // The corridor's half-width grows with distance: 8 ahead, with record.radius and h both 0.5,
    // it is 2 + 1 + 2 = 5.
    if (std::fabs(vec3::Dot(offset, l)) > 0.25f * along + record.radius + h + 2.0f) continue;
    f32 t = CollisionTime(Flat(at - own), Flat(physics->GetVelocity() - v), record.radius + h);
    if (along < record.radius + h) t = 0.0f;
    if (t < 0.0f || t > lookHorizon) continue;
    Entity* entity = record.entity.Get();
    // A friend standing still is told to yield once the count has passed 10; otherwise Apply
    // repeats the request only to one that is already yielding.
    if (GetControllerAgent(entity) != nullptr)
      m_giveWay.push_back(GiveWayAsk{entity, !IsEntityMoving(entity) && FriendBlockCount > 10});
    if (t <= stopHorizon) FriendBlocking = true;
  }
  if (!FriendBlocking) return;
  ++FriendBlockCount;
  // From the limit on, StuckWithFriend is no longer raised, though FriendBlocking stays set. The
  // count carries over between steps, and Update clears it when no request is waiting.
  if (FriendBlockCount >= kFriendBlockLimit) return;
  if (friendClose) StuckWithFriend = true;
}

// --- Apply ------------------------------------------------------------------------------

void CoObstacleAvoidance::Apply(TaskDispatcher*, TaskDispatcher::ThreadTask*) {
  Contributions.clear();
  // Looked up for this step's job only.
  m_neighbourPhysicsReady = false;
  if (ResultReady && AvoidStrength > 0.0f) g_batches.steeredThisStep = true;
  // The friends in the way are asked here, in batch order on the
  // simulation thread: asking writes their controller and draws from the
  // world's generator.
  Entity* owner = GetOwner();
  for (const GiveWayAsk& ask : m_giveWay) {
    CoControllerAgent* controller = GetControllerAgent(ask.friendEntity);
    if (controller == nullptr) continue;
    if (ask.force || controller->IsYieldingTo(owner)) controller->YieldTo(owner);
  }
  m_giveWay.clear();
  if (BlockingNeighbours.empty() || Blocked) return;

  CoPhysics* body = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  if (body == nullptr) return;
  const vec3 moved = TargetPoint - TargetFramePoint;
  // The frame at the target is rebuilt once the target has moved more than 0.5 across the ground
  // or 1 in height, which spares a ground query for small moves.
  if (FlatLengthSquared(moved) > 0.25f || std::fabs(moved.y) > 1.0f) {
    vec3 normal(0, 1, 0);
    SimWorld* world = owner->GetWorld();
    if (PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr) {
      f32 height = 0.0f;
      physics->GetGroundHeightAndNormal(TargetPoint, &normal, &height, false);
    }
    mat4 frame = mat4::FromAxisAndUp(DesiredDirection, normal);
    // Swapping two axes mirrors the frame and negating the remaining one undoes that, so the
    // handedness is kept and the result can still be turned into a quaternion.
    for (int c = 0; c < 4; ++c) {
      std::swap(frame.m[1][c], frame.m[2][c]);
      frame.m[0][c] = -frame.m[0][c];
    }
    TargetFrame = frame;
    TargetFramePoint = TargetPoint;
  }
  Transform placed;
  placed.position = TargetPoint;
  placed.rotation = QuatFromMatrixRotation(TargetFrame);
  for (u32 index : BlockingNeighbours) {
    if (index >= Neighbours.size()) continue;
    CoPhysics* other = LivePhysics(Neighbours[index]);
    if (other != nullptr && CoPhysics::WouldTouchAt(body, &placed, other)) {
      TargetFree = false;
      return;
    }
  }
}

// --- Giving way ---------------------------------------------------------------------

bool GiveWayPoint(Entity* self, CoObstacleAvoidance* requester, vec3* point) {
  Entity* asker = requester != nullptr ? requester->GetOwner() : nullptr;
  CoTransform* own = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  CoTransform* theirs = asker != nullptr ? asker->GetComponent<CoTransform>() : nullptr;
  SimWorld* world = self != nullptr ? self->GetWorld() : nullptr;
  if (own == nullptr || theirs == nullptr || world == nullptr || point == nullptr) return false;
  const vec3 F = theirs->GetZAxis();
  const vec3 L = theirs->GetLeft();
  const vec3 P = theirs->GetWorldPosition();
  CoPhysics* theirBody = asker->GetComponent<CoPhysics>();
  const Box3 bounds = theirBody != nullptr ? theirBody->GetLocalBoundsCached() : Box3();
  const f32 maxZ = theirBody != nullptr ? bounds.max.z : 0.0f;
  const f32 minZ = theirBody != nullptr ? bounds.min.z : 0.0f;
  const f32 halfWidth = theirBody != nullptr ? (bounds.max.x - bounds.min.x) * 0.5f : 0.0f;
  const vec3 frontBase = P + F * (maxZ - 1.0f);
  const vec3 at = own->GetWorldPosition();
  // Someone more than 4 behind the asker's rear is not in the way.
  if (vec3::Dot(at - (P + F * (minZ - 4.0f)), F) < 0.0f) return false;
  // k is how far self stands ahead of the asker's front, and D the point level with self on the
  // asker's line.
  const f32 k = vec3::Dot(at - frontBase, F);
  const vec3 D = frontBase + F * k;
  const f32 side = vec3::Dot(at - frontBase, L) < 0.0f ? -1.0f : 1.0f;
  CoPhysics* ownBody = self->GetComponent<CoPhysics>();
  const f32 radius = ownBody != nullptr ? ownBody->GetCachedHorizontalRadius() : 0.0f;
  // The offset follows the corridor FriendCheck scans, and the random part moves the point past
  // its edge and spreads out friends asked together. With k 8, halfWidth and radius 0.5 and a draw
  // of 1, it is 1 + 2 + 0.5 + 0.5 + 2 = 6.
  const f32 o = side * (world->GetRandom().NextInRange(0.0f, 4.0f) + 0.25f * k + halfWidth + radius + 2.0f);
  *point = D + L * o;
  // Self's own side is tried first, so that it need not cross the asker's line, and then the
  // mirrored point. When both fail, point still holds the last try.
  if (IsPositionPathable(*point, radius)) return true;
  *point = D - L * o;
  return IsPositionPathable(*point, radius);
}

// --- The world's avoidance pass -------------------------------------------------------

void PrepareObstacleAvoidance(TaskDispatcher* jobs) {
  // Empties the batches but keeps them for reuse. The previous step's jobs must have finished by
  // now, since they work on these same objects.
  for (u32 i = 0; i < g_batches.used; ++i) g_batches.batches[i]->m_objects.SetCount(0);
  g_batches.used = 0;
  g_batches.batches.reserve(64);
  const bool workers = jobs != nullptr && jobs->Pool() != nullptr && jobs->Pool()->WorkerCount() > 0;
  // Without workers this stays null, so Update takes the inline path even though inUse is set.
  g_batches.jobs = workers ? jobs : nullptr;
  g_batches.inUse = true;
  g_batches.steeredThisStep = false;
}

void CompleteObstacleAvoidance(TaskDispatcher* jobs) {
  if (g_batches.jobs != nullptr && g_batches.used > 0) {
    TaskBatch<CoObstacleAvoidance>* last = g_batches.batches[g_batches.used - 1].get();
    if (last->dispatcher == nullptr && !last->m_objects.IsEmpty()) Submit(last);
  }
  // The movement tasks read the results next: every batch is steered and
  // applied before this returns, not only when the world next finishes
  // its dispatcher.
  if (g_batches.jobs != nullptr && jobs != nullptr) jobs->Finish(true);
  g_batches.inUse = false;
  g_batches.jobs = nullptr;
  // Counts steps in which at least one agent ended with a strength above zero, not the agents
  // themselves.
  if (g_batches.steeredThisStep) ++g_batches.steeringSteps;
  g_batches.steeredThisStep = false;
}

u32 GetAvoidanceSteeringSteps() { return g_batches.steeringSteps; }

void SetContactBreakTest(ContactBreakTest test) { g_contactBreakTest = test; }
