/*
 * Drives the battle camera from a table of named operators, each computing an eye, a look-at
 * point, a field of view and a roll from what it is anchored to. Loading fills the table from
 * data, and selecting makes one operator current, either at once or over a blend time. A requested
 * change waits in one pending record until the next tick, which applies it, updates all operators
 * and writes the blended view to the camera component.
 */
#include "game/battle/battle_camera.h"

#include <strings.h>

#include <cmath>

#include "camera/camera_manager.h"
#include "camera/camera_operator_data.h"
#include "camera/co_camera.h"
#include "core/containers/hash_table.h"
#include "core/text/string.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace battle_camera {

constexpr u32 kOperatorTableTag = 61;
constexpr f32 kMinimumEyeHeight = 1.5f;
constexpr f32 kDefaultFov = 25.0f;
constexpr f32 kFovEpsilon = 1e-5f;
constexpr f32 kBlendEpsilon = 1e-5f;
constexpr const char* kDefaultData = "Battle/Cameras/Default";
constexpr const char* kFirstOperator = "PlayerTurn1";

struct Placement {
  vec3 position{0.0f, 0.0f, 0.0f};
  quat rotation = quat::Identity();
};

// The actor and target slots are fixed when the operator is initialised, while autoSlot follows
// NotifyBattleCameraActor. The two references are the positions from which anchor movement is
// measured, and eyeBase is the eye at that starting point.
struct OperatorState {
  CamOpEntry data;
  vec3 eye{0.0f, 0.0f, 0.0f};
  vec3 lookAt{0.0f, 0.0f, 0.0f};
  f32 fov = kDefaultFov;
  f32 roll = 0.0f;
  s32 actorSlot = -1;
  s32 targetSlot = -1;
  s32 autoSlot = -1;
  Placement anchor;
  Placement motionAnchor;
  vec3 trackingRef{0.0f, 0.0f, 0.0f};
  vec3 motionRef{0.0f, 0.0f, 0.0f};
  vec3 eyeBase{0.0f, 0.0f, 0.0f};
};

}  // namespace battle_camera

template <>
struct IsRelocatable<battle_camera::OperatorState> {
  static constexpr bool value = true;
};

namespace battle_camera {

struct OperatorSet {
  HashTable<String, OperatorState> table{kOperatorTableTag};
  bool loaded = false;
  RsRef<CameraOperatorData> handle;
  const CameraOperatorData* object = nullptr;
  String currentName;
  // Points into the table, so clearing the table makes it invalid; LoadBattleCameraOperators sets
  // it to null before that.
  OperatorState* current = nullptr;
  f32 progress = 1.0f;
  f32 rate = 0.0f;
  vec3 fromEye{0.0f, 0.0f, 0.0f};
  vec3 fromLookAt{1.0f, 0.0f, 0.0f};
  f32 fromFov = 30.0f;
  f32 fromRoll = 0.0f;
};

struct Pending {
  String name;
  f32 blend = 0.0f;
  bool pending = false;
  EntityRef camera;
  s32 lastActorSlot = -1;
};

OperatorSet& Operators() {
  static OperatorSet set;
  return set;
}

Pending& Requests() {
  static Pending pending;
  return pending;
}

bool Is(const String& text, const char* word) { return strcasecmp(text.CStr(), word) == 0; }

// The slot an anchor word names, or -2 for a word that names no actor.
s32 SlotOfAnchor(const OperatorState& op, const String& word) {
  if (Is(word, "actor")) return op.actorSlot;
  if (Is(word, "target")) return op.targetSlot;
  if (Is(word, "auto")) return op.autoSlot;
  return -2;
}

// The actor's anchor; false for -1 and empty slots.
bool ActorPlacement(s32 slot, Placement& out) {
  if (slot < 0 || slot >= kBattleSlotCount) return false;
  CoBattleActor* actor = GetBattleActorSlots()[slot];
  if (actor == nullptr) return false;
  actor->GetAnchorTransform(out.position, out.rotation);
  return true;
}

// A word that names no actor makes AnchorOffset itself the position. For an actor the offset is
// turned with it and added: an unrotated actor at (5, 0, 0) with offset (0, 2, 0) gives (5, 2, 0).
// An empty slot keeps the last anchor.
void ResolveAnchor(OperatorState& op) {
  const s32 slot = SlotOfAnchor(op, op.data.Anchor);
  if (slot == -2) {
    op.anchor.position = op.data.AnchorOffset;
    return;
  }
  Placement placement;
  if (!ActorPlacement(slot, placement)) return;
  op.anchor = placement;
  op.anchor.position = op.anchor.position + quat::Rotate(op.anchor.rotation, op.data.AnchorOffset);
}

// Has to run after ResolveAnchor, since a word that is neither an actor nor origin copies the
// anchor found there, offset included.
void ResolveMotionAnchor(OperatorState& op) {
  const s32 slot = SlotOfAnchor(op, op.data.MotionAnchor);
  if (slot != -2) {
    Placement placement;
    if (ActorPlacement(slot, placement)) op.motionAnchor = placement;
    return;
  }
  if (Is(op.data.MotionAnchor, "origin")) {
    op.motionAnchor = Placement();
    return;
  }
  op.motionAnchor = op.anchor;
}

void UpdateOperator(OperatorState& op) {
  ResolveAnchor(op);
  ResolveMotionAnchor(op);
  const CamOpEntry& d = op.data;
  // The eye follows a share of the anchor's movement: with eyeBase.x 4, MotionScale.x 0.5 and an
  // anchor that went from 2 to 6, the desired x is 4 + 0.5 * 4 = 6.
  vec3 desired(op.eyeBase.x + d.MotionScale.x * (op.motionAnchor.position.x - op.motionRef.x),
               op.eyeBase.y + d.MotionScale.y * (op.motionAnchor.position.y - op.motionRef.y),
               op.eyeBase.z + d.MotionScale.z * (op.motionAnchor.position.z - op.motionRef.z));
  if (desired.y < kMinimumEyeHeight) desired.y = kMinimumEyeHeight;
  const vec3 oldEye = op.eye;
  // MotionLag is the share of the old eye that is kept per call, not per second: 0 jumps to the
  // desired point, and 0.9 takes an x of 4 to 4.2 on the way to 6.
  op.eye = (1.0f - d.MotionLag) * desired + d.MotionLag * op.eye;
  // The look-at point moves along with the eye, so the eye's motion alone does not turn the view;
  // the tracking below then pulls it towards the anchor.
  op.lookAt = op.lookAt + (op.eye - oldEye);
  const vec3 tracked(op.trackingRef.x + d.TrackingScale.x * (op.anchor.position.x - op.trackingRef.x),
                     op.trackingRef.y + d.TrackingScale.y * (op.anchor.position.y - op.trackingRef.y),
                     op.trackingRef.z + d.TrackingScale.z * (op.anchor.position.z - op.trackingRef.z));
  op.lookAt = (1.0f - d.TrackingLag) * tracked + d.TrackingLag * op.lookAt;
}

// Sets the operator up for the present actor and target. The references start equal to the
// anchors, so the closing update measures no movement and leaves the eye in place.
void InitOperator(OperatorState& op) {
  const BattleFlowState& flow = GetBattleFlowState();
  const CamOpEntry& d = op.data;
  op.actorSlot = flow.currentActor;
  op.targetSlot = flow.currentTarget;
  op.autoSlot = flow.currentActor;
  op.fov = d.FOV >= kFovEpsilon ? d.FOV : kDefaultFov;
  op.roll = d.Roll;
  // Reset first, because an empty slot leaves an anchor untouched and the placement of an earlier
  // actor would remain.
  op.anchor = Placement();
  op.motionAnchor = Placement();
  ResolveAnchor(op);
  ResolveMotionAnchor(op);
  op.trackingRef = op.anchor.position;
  op.motionRef = op.motionAnchor.position;
  op.lookAt = op.anchor.position;
  vec3 eye = d.Position;
  if (d.PositionRelative) {
    if (d.RotationRelative) eye = quat::Rotate(op.anchor.rotation, eye);
    // The anchor position already contains the rotated offset, which is taken out again so that
    // Position counts from the actor itself: actor (5, 0, 0), offset (0, 2, 0) and Position (0, 3,
    // -4) give (5, 3, -4).
    eye = eye + op.anchor.position - quat::Rotate(op.anchor.rotation, d.AnchorOffset);
  }
  if (eye.y < kMinimumEyeHeight) eye.y = kMinimumEyeHeight;
  op.eye = eye;
  op.eyeBase = eye;
  UpdateOperator(op);
}

// Changes the auto actor while keeping the movement measured so far, because each reference keeps
// its distance to its anchor. With an old anchor at 6, a reference at 4 and a new anchor at 10,
// the reference becomes 8 and the movement stays 2.
void ReanchorOperator(OperatorState& op, s32 slot) {
  const vec3 oldAnchor = op.anchor.position;
  const vec3 oldMotion = op.motionAnchor.position;
  op.autoSlot = slot;
  ResolveAnchor(op);
  ResolveMotionAnchor(op);
  op.trackingRef = op.anchor.position - (oldAnchor - op.trackingRef);
  op.motionRef = op.motionAnchor.position - (oldMotion - op.motionRef);
}

template <class Fn>
void ForEachOperator(Fn fn) {
  HashTable<String, OperatorState>& table = Operators().table;
  for (u32 i = 0; i < table.Capacity(); ++i)
    if (table.IsUsed(i)) fn(table.KeyAt(i), table.ValueAt(i));
}

CoCamera* BattleCamComponent() {
  Entity* entity = Requests().camera.Get();
  return entity != nullptr ? entity->GetComponent<CoCamera>() : nullptr;
}

}  // namespace battle_camera


f32 BattleCameraEase(f32 p) { return 6.0f * p * p - 8.0f * p * p * p + 3.0f * p * p * p * p; }

quat BattleCameraRotation(const vec3& eye, const vec3& lookAt, f32 roll) {
  vec3 direction = lookAt - eye;
  // When eye and look-at point nearly coincide the direction has no usable angles, so it is nudged
  // along x.
  if (direction.x * direction.x + direction.y * direction.y + direction.z * direction.z < 2e-5f) direction.x += 0.01f;
  const Euler angles = DirectionToEulerDegrees(direction);
  const quat yaw = quat::FromAxisAngle(AxisAngle{vec3(0.0f, 1.0f, 0.0f), (angles.y + 180.0f) * 0.017453292f});
  const quat pitch = quat::FromAxisAngle(AxisAngle{vec3(1.0f, 0.0f, 0.0f), -angles.x * 0.017453292f});
  const quat twist = quat::FromAxisAngle(AxisAngle{vec3(0.0f, 0.0f, 1.0f), -roll * 0.017453292f});
  return quat::Multiply(yaw, quat::Multiply(pitch, twist));
}

void LoadBattleCameraOperators(RsRef<CameraOperatorData> data) {
  battle_camera::OperatorSet& set = battle_camera::Operators();
  set.handle = data;
  set.current = nullptr;
  set.object = GetCameraOperatorData(data);
  set.progress = 1.0f;
  set.rate = 0.0f;
  set.fromEye = vec3(0.0f, 0.0f, 0.0f);
  set.fromLookAt = vec3(1.0f, 0.0f, 0.0f);
  set.fromFov = 30.0f;
  set.fromRoll = 0.0f;
  set.loaded = false;
  set.table.Clear();
  if (set.object != nullptr) {
    const HashTable<String, CamOpEntry>& entries = set.object->Entries;
    for (u32 i = 0; i < entries.Capacity(); ++i) {
      if (!entries.IsUsed(i)) continue;
      battle_camera::OperatorState op;
      op.data = entries.ValueAt(i);
      battle_camera::InitOperator(op);
      set.table.Set(entries.KeyAt(i), op);
    }
  }
  set.loaded = true;
  if (set.table.Count() == 0) return;
  // The old name still exists, but current stays null here: the caller has to select again to get
  // a pointer into the new table.
  if (set.currentName.Length() != 0 && set.table.Find(set.currentName) != nullptr) return;
  for (u32 i = 0; i < set.table.Capacity(); ++i) {
    if (!set.table.IsUsed(i)) continue;
    set.currentName = set.table.KeyAt(i);
    set.current = &set.table.ValueAt(i);
    break;
  }
}

void SelectBattleCameraOperator(const char* name, f32 blendTime) {
  battle_camera::OperatorSet& set = battle_camera::Operators();
  const BattleFlowState& flow = GetBattleFlowState();
  // The name is stored even if the table lacks it; current then stays with the former operator.
  set.currentName.SetText(name != nullptr ? name : "");
  set.progress = 1.0f;
  set.rate = 0.0f;
  battle_camera::OperatorState* previous = set.current;
  if (previous != nullptr) {
    set.fromEye = previous->eye;
    set.fromLookAt = previous->lookAt;
    set.fromFov = previous->fov;
    set.fromRoll = previous->roll;
  }
  battle_camera::OperatorState* found = set.table.Find(set.currentName);
  if (found == nullptr) return;
  if (found->actorSlot != flow.currentActor || found->targetSlot != flow.currentTarget) battle_camera::InitOperator(*found);
  if (previous != nullptr && blendTime > battle_camera::kBlendEpsilon) {
    // Selecting the same operator again does not blend: it gets its former eye and look-at point
    // back, and its own lag carries it to the new place.
    if (found == previous) {
      found->eye = set.fromEye;
      found->lookAt = set.fromLookAt;
    } else {
      set.progress = 0.0f;
      // A blend time of 0.5 gives a rate of 2, so progress reaches 1 after half a second.
      set.rate = 1.0f / blendTime;
    }
  }
  set.current = found;
}

void UpdateBattleCamera(f32 dt, CoCamera* camera) {
  battle_camera::OperatorSet& set = battle_camera::Operators();
  // Catches data that was replaced or that arrived after the load. The name is copied first
  // because the load may change currentName.
  if (set.handle.IsValid() && GetCameraOperatorData(set.handle) != set.object) {
    const String name = set.currentName;
    LoadBattleCameraOperators(set.handle);
    SelectBattleCameraOperator(name.CStr(), 0.0f);
  }
  // All operators are updated, not just the current one, so a change finds the next view up to
  // date with the actors.
  if (set.table.Count() != 0) battle_camera::ForEachOperator([](const String&, battle_camera::OperatorState& op) { battle_camera::UpdateOperator(op); });
  f32 progress = set.progress + set.rate * dt;
  set.progress = progress < 0.0f ? 0.0f : progress > 1.0f ? 1.0f : progress;
  battle_camera::OperatorState* op = set.current;
  if (op == nullptr || camera == nullptr) return;
  const f32 s = BattleCameraEase(set.progress);
  const quat from = BattleCameraRotation(set.fromEye, set.fromLookAt, set.fromRoll);
  const quat to = BattleCameraRotation(op->eye, op->lookAt, op->roll);
  camera->SetWorldTransform(vec3::Lerp(set.fromEye, op->eye, s), quat::Slerp(from, to, s));
  camera->SetFieldOfView(CoCamera::BlendFieldOfView(set.fromFov, op->fov, s));
}

void StartBattleCamera() {
  battle_camera::Pending& requests = battle_camera::Requests();
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Anvilworks) : nullptr;
  Entity* entity = Entity::Create(Name(), world, GetKnownDomain(kKD_Terrain));
  requests.lastActorSlot = -1;
  if (entity == nullptr) return;
  entity->SetName(Name::Intern("BattleCam"));
  auto* camera = static_cast<CoCamera*>(entity->AddComponentOfType(CoCamera::GetStaticType()));
  if (camera != nullptr) camera->SetKeepFieldOfView(false);
  requests.camera.Assign(entity);
  if (CameraManager* cameras = CameraManager::Get()) {
    if (CameraStack* stack = cameras->GetLocalPlayerStack()) {
      stack->ClearCustomCamera();
      stack->SetCustomCamera(entity);
      stack->SetCustomCameraEnabled(true);
    }
  }
  LoadBattleCameraOperators(ResolveCameraOperatorData(battle_camera::kDefaultData));
  SelectBattleCameraOperator(battle_camera::kFirstOperator, 0.0f);
  // A step of zero seconds places the camera before the first tick.
  UpdateBattleCamera(0.0f, camera);
  // A request left from before would replace the first operator on the next tick.
  requests.pending = false;
}

void TickBattleCamera(f32 dt) {
  battle_camera::Pending& requests = battle_camera::Requests();
  Entity* entity = requests.camera.Get();
  if (entity == nullptr || entity->IsMarkedForRemoval()) return;
  // Taken before the update, so a change shows in the same tick. While there is no camera entity
  // the request stays pending.
  if (requests.pending) {
    requests.pending = false;
    SelectBattleCameraOperator(requests.name.CStr(), requests.blend);
  }
  UpdateBattleCamera(dt, entity->GetComponent<CoCamera>());
}

void StopBattleCamera() {
  battle_camera::Pending& requests = battle_camera::Requests();
  if (CameraManager* cameras = CameraManager::Get()) {
    if (CameraStack* stack = cameras->GetLocalPlayerStack()) {
      stack->SetCustomCameraEnabled(false);
      stack->ClearCustomCamera();
    }
  }
  if (Entity* entity = requests.camera.Get())
    if (!entity->IsMarkedForRemoval()) entity->MarkForRemoval();
  requests.camera.Release();
  requests.pending = false;
  requests.lastActorSlot = -1;
}

bool IsBattleCameraActive() { return battle_camera::Requests().camera.Get() != nullptr; }

Entity* GetBattleCameraEntity() { return battle_camera::Requests().camera.Get(); }

void NotifyBattleCameraActor(s32 slot) {
  battle_camera::Requests().lastActorSlot = slot;
  // Only operators anchored to the word auto end up on the new slot; the others resolve to the
  // same actor again.
  battle_camera::ForEachOperator([slot](const String&, battle_camera::OperatorState& op) { battle_camera::ReanchorOperator(op, slot); });
}

void NotifyBattleCameraActorIfActive(s32 slot) {
  const BattleFlowState& flow = GetBattleFlowState();
  if (slot == flow.currentActor || slot == flow.currentTarget) NotifyBattleCameraActor(slot);
}

s32 GetBattleCameraActorSlot() { return battle_camera::Requests().lastActorSlot; }

// The table is replaced at once, but the selection waits for the next tick; until then there may
// be no current operator.
void RequestBattleCameraData(RsRef<CameraOperatorData> data) {
  LoadBattleCameraOperators(data);
  battle_camera::Pending& requests = battle_camera::Requests();
  requests.name = battle_camera::Operators().currentName;
  requests.blend = 0.0f;
  requests.pending = true;
}

void RequestBattleCameraChange(const char* name, f32 blendTime) {
  // Only a time of exactly 0, a cut, releases the actors' sticky hit reactions.
  if (blendTime == 0.0f) {
    const BattleActorSlots& slots = GetBattleActorSlots();
    for (s32 i = 0; i < kBattleSlotCount; ++i)
      if (slots[i] != nullptr) slots[i]->ReleaseStickyHitReact();
  }
  battle_camera::Pending& requests = battle_camera::Requests();
  requests.name.SetText(name != nullptr ? name : "");
  requests.blend = blendTime;
  requests.pending = true;
}

const char* GetBattleCameraOperatorName() { return battle_camera::Operators().currentName.CStr(); }

bool HasCurrentBattleCameraOperator() { return battle_camera::Operators().current != nullptr; }

f32 GetBattleCameraBlendProgress() { return battle_camera::Operators().progress; }

bool GetBattleCameraOperatorView(const char* name, BattleCameraView& out) {
  const battle_camera::OperatorState* op = battle_camera::Operators().table.Find(String(name != nullptr ? name : ""));
  if (op == nullptr) return false;
  out.eye = op->eye;
  out.lookAt = op->lookAt;
  out.fov = op->fov;
  out.roll = op->roll;
  return true;
}

u32 GetBattleCameraOperatorCount() { return battle_camera::Operators().table.Count(); }

// The pointer belongs to the pending record, and the next request changes the text behind it.
const char* GetPendingBattleCameraChange() {
  const battle_camera::Pending& requests = battle_camera::Requests();
  return requests.pending ? requests.name.CStr() : nullptr;
}
