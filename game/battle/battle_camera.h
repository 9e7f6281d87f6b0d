// The battle camera: one camera entity, "BattleCam", made in the arena's
// world when a battle sets up and installed as the local player's battle
// (custom) camera over the chase camera. Where it stands and looks comes
// from camera operators (camera/camera_operator_data.h, "Battle/Cameras/
// Default" unless the script loads other data): each operator places the
// eye relative to an anchor that follows the acting actor, its target or
// whichever of the two acted last ("auto"), or a fixed point ("origin" and
// any other text), drifts the eye with a motion anchor and keeps the
// look-at point on the anchor, with lags applied once per tick.
//
// The script picks operators by name with a blend time; a pick is applied
// at the next battle tick. The view then eases from the previous one with
// s = 6p^2 - 8p^3 + 3p^4 and blends the field of view by focal length.
// Picking the running operator again with a blend changes nothing visible.
// The operator table is keyed by text (FNV-1a from the offset basis), so
// the first operator of a load is the same on every run.
//
// Ownership: the operator set and the pending change are this file's and
// live for the run; the BattleCam entity belongs to the arena's world.
// Threads: the thread that steps the worlds. Failures: an operator name not
// in the table leaves the running operator in charge; anchors on empty
// slots keep their last transforms; data that does not load gives an empty
// table and the camera keeps its transform.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class CoCamera;
class Entity;
struct CameraOperatorData;

// Flow entry points.
void StartBattleCamera();
void TickBattleCamera(f32 dt);
void StopBattleCamera();
// Whether the BattleCam entity exists.
bool IsBattleCameraActive();
Entity* GetBattleCameraEntity();

// The slot that acts or reacts now: every operator's "auto" anchor moves
// to it without a jump.
void NotifyBattleCameraActor(s32 slot);
// The same, only when the slot is the flow's current actor or target.
void NotifyBattleCameraActorIfActive(s32 slot);
// The slot last notified (-1 none).
s32 GetBattleCameraActorSlot();

// Script requests, applied at the next battle tick.
void RequestBattleCameraData(RsRef<CameraOperatorData> data);
// A blend time of exactly 0 first releases every sticky hit reaction.
void RequestBattleCameraChange(const char* name, f32 blendTime);

// The operator set (also used by tests).
void LoadBattleCameraOperators(RsRef<CameraOperatorData> data);
void SelectBattleCameraOperator(const char* name, f32 blendTime);
void UpdateBattleCamera(f32 dt, CoCamera* camera);

// What a test or the program's report reads of the operator set.
struct BattleCameraView {
  vec3 eye;
  vec3 lookAt;
  f32 fov = 0.0f;
  f32 roll = 0.0f;
};
// The current operator's name ("" none), whether an operator is current,
// the blend progress 0-1, and the operator's own view (false when the name
// is not in the table).
const char* GetBattleCameraOperatorName();
bool HasCurrentBattleCameraOperator();
f32 GetBattleCameraBlendProgress();
bool GetBattleCameraOperatorView(const char* name, BattleCameraView& out);
u32 GetBattleCameraOperatorCount();
// The name of the pending change, or null when none is pending.
const char* GetPendingBattleCameraChange();

// The quartic ease of the blends.
f32 BattleCameraEase(f32 progress);
// The rotation of a camera at `eye` looking at `lookAt` with the roll.
quat BattleCameraRotation(const vec3& eye, const vec3& lookAt, f32 roll);
