// Scene commands: what the world asks of the scene graph's static objects
// (a terrain tile or an object scope each have one, keyed by a pair of
// words), the render instances an object data attaches to such an object,
// the per-world draw switches and the water-plane height.
//
// There is no renderer to consume the commands yet, so this is the
// recording form: every queued command is appended, in order, to one
// process-wide list that the render side (and tests) read and empty. The
// draw switches and the water height are plain process-wide values.
//
// Threads: the main thread. Failures: none; a world index outside 0-7 is
// ignored by the draw switches.
#pragma once

#include <vector>

#include "core/math/vector.h"
#include "core/types.h"

enum SceneCommandKind : s32 {
  kSCENECMD_AddObject = 0,
  kSCENECMD_AttachInstance,
  kSCENECMD_DetachInstance,
};

struct SceneCommand {
  SceneCommandKind kind = kSCENECMD_AddObject;
  s32 key[2] = {0, 0};
  vec3 position{0, 0, 0};
  // AddObject: the scale of the object's tile record (x, height, z).
  vec3 tileScale{0, 0, 0};
  // AttachInstance: the object data's resource handle.
  s32 dataHandle = -16;
  s32 value = 0;
};

// Adds or updates a static scene object at `position` under `key`.
void QueueAddObject(const vec3& position, const s32 key[2], const vec3& tileScale, s32 value);
// Attaches the render instances built from the object data `dataHandle` to
// the static object `key`.
void QueueAttachInstance(s32 dataHandle, const s32 key[2], const vec3& position, s32 value);
// Detaches them again.
void QueueDetachInstance(const s32 key[2], s32 value);

// The commands queued so far, oldest first.
const std::vector<SceneCommand>& GetQueuedSceneCommands();
void ClearQueuedSceneCommands();

// Eight per-world draw switches: a render object of layer 0-3 is drawn only
// while its world's switch is on. All off at start.
constexpr s32 kSceneDrawSwitchCount = 8;
void SetWorldDrawSwitch(s32 world, bool on);
bool GetWorldDrawSwitch(s32 world);

// The height of the water plane the renderer draws (0 at start).
void SetWaterPlaneHeight(f32 height);
f32 GetWaterPlaneHeight();
