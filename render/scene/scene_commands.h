// Scene commands: what the world asks of the scene graph's static objects
// (a terrain tile or an object scope each have one, keyed by a pair of
// words), the render instances an object data attaches to such an object,
// the four tiles nearest the viewer, the shared far-view instance, the
// per-world draw switches and the water-plane height. Also the wait for the
// object cache's pending update tasks, which must finish before tiles
// change.
//
// There is no renderer to consume the commands yet, so this is the
// recording form: every queued command is appended, in order, to one
// process-wide list that the render side (and tests) read and empty. The
// draw switches and the water height live in the scene graph's render
// options.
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
  kSCENECMD_ClearTileObjects,
  kSCENECMD_NearTileEnter,
  kSCENECMD_NearTileLeave,
  kSCENECMD_SetSharedInstance,
};

struct SceneCommand {
  SceneCommandKind kind = kSCENECMD_AddObject;
  s32 key[2] = {0, 0};
  vec3 position{0, 0, 0};
  // AddObject: the scale of the object's tile record (x, height, z).
  vec3 tileScale{0, 0, 0};
  // AttachInstance and SetSharedInstance: the object data's resource
  // handle (-16: none).
  s32 dataHandle = -16;
  s32 value = 0;
  // AddObject of a tile: a byte copy of the tile's whole record (the scene
  // draws the tile from it whether or not it is streamed in); empty for
  // other objects.
  std::vector<u8> record;
};

// Adds or updates a static scene object at `position` under `key`.
void QueueAddObject(const vec3& position, const s32 key[2], const vec3& tileScale, s32 value);
// Attaches the render instances built from the object data `dataHandle` to
// the static object `key`.
void QueueAttachInstance(s32 dataHandle, const s32 key[2], const vec3& position, s32 value);
// Detaches them again.
void QueueDetachInstance(const s32 key[2], s32 value);
// Adds or updates the static object of a tile, carrying a byte copy of its
// record (`recordSize` bytes at `record`).
void QueueAddTileObject(const vec3& position, const s32 key[2], const void* record, u32 recordSize,
                        const vec3& tileScale, s32 value);
// Removes every static object of the tile kind.
void QueueClearTileObjects();
// The tile `key` enters or leaves the set of four tiles nearest the viewer.
void QueueNearTileEnter(const s32 key[2]);
void QueueNearTileLeave(const s32 key[2]);
// Replaces the shared far-view instance by the one built from the object
// data `dataHandle` (-16 clears it); `key` names the view's tile.
void QueueSetSharedInstance(s32 dataHandle, const s32 key[2]);

// Waits until the object cache's pending update tasks have finished. The
// headless scene starts none, so this returns at once; it counts the waits.
void WaitForObjectCacheTasks();
u32 GetObjectCacheWaitCount();

// The commands queued so far, oldest first.
const std::vector<SceneCommand>& GetQueuedSceneCommands();
void ClearQueuedSceneCommands();

// Eight per-world draw switches, the scene graph's world-visible render
// options: a render object of layer 0-3 is drawn only while its world's
// switch is on. Without a scene graph nothing is set and every switch reads
// off.
constexpr s32 kSceneDrawSwitchCount = 8;
void SetWorldDrawSwitch(s32 world, bool on);
bool GetWorldDrawSwitch(s32 world);

// The height of the water plane the renderer draws: the render options'
// ocean level (0 without a scene graph).
void SetWaterPlaneHeight(f32 height);
f32 GetWaterPlaneHeight();
