// Scene commands: how the world changes the scene graph's static objects.
// The tile manager, the object scopes and the physics teardown run on the
// game thread or on loading threads, while only the render thread may
// touch what frames draw; so each change is a 28-byte command appended to
// the scene graph's command list under its lock (SceneGraph::Queue...),
// and the render thread applies the list once a pass within a work budget
// (SceneGraph::ProcessCommands, scene_commands.cpp), carrying the rest
// over ahead of newer commands.
//
// A static scene object is a placed piece of the level named by a two-word
// id and a 32-bit key; it keeps a verbatim copy of its tile's 104-byte
// record and may carry one object cache. Shared object caches (the far
// view) are registered under a key alone.
//
// Also here: the per-world draw switches and the water-plane height (the
// scene graph's render options), and the wait for the object caches'
// pending work before tiles change.
//
// Threads: producers on any thread; the lists on the render thread (or a
// thread that holds the device hand-off). Failures: a producer whose
// record or cache cannot be allocated queues nothing; commands naming no
// object change nothing.
#pragma once

#include <cstddef>

#include "core/math/vector.h"
#include "core/types.h"

class ObjectCache;

enum SceneCommandKind : u32 {
  kSCENECMD_AddObject = 1,
  kSCENECMD_AttachInstance = 3,
  kSCENECMD_DetachInstance = 4,
  kSCENECMD_SetSharedInstance = 5,
  kSCENECMD_ClearObjects = 6,
  kSCENECMD_TileEntered = 8,
  kSCENECMD_TileLeft = 9,
};

constexpr u32 kSceneTileRecordSize = 104;

struct StaticSceneObject {
  s32 id[2] = {0, 0};
  vec3 position{0.0f, 0.0f, 0.0f};
  u8 tileRecord[kSceneTileRecordSize] = {};
  u32 key = 0;
  // One reference held; null when none is attached.
  ObjectCache* cache = nullptr;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

#pragma pack(push, 4)
struct SceneCommand {
  SceneCommandKind kind = kSCENECMD_AddObject;
  s32 id[2] = {0, 0};
  u32 key = 0;
  // Kind 1: the new object's record; kinds 3 and 5: the cache (kind 5
  // may carry none). The command holds the record or one cache reference.
  union {
    StaticSceneObject* object;
    ObjectCache* cache;
  };
  u32 unused = 0;

  SceneCommand() : object(nullptr) {}
};
#pragma pack(pop)
static_assert(sizeof(SceneCommand) == 28, "a scene command is seven words");

// Waits until the object caches' pending update tasks have finished. The
// caches are built on the render thread's own pass, so nothing is pending
// here; the waits are counted.
void WaitForObjectCacheTasks();
u32 GetObjectCacheWaitCount();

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
