#include "render/scene/scene_commands.h"
#include "render/scene/scene_graph.h"

namespace {

struct SceneCommandState {
  std::vector<SceneCommand> commands;
  u32 objectCacheWaits = 0;
};

SceneCommandState& SceneCommandsNow() {
  static SceneCommandState state;
  return state;
}

SceneCommand& AppendSceneCommand(SceneCommandKind kind, const s32 key[2], s32 value) {
  SceneCommand& command = SceneCommandsNow().commands.emplace_back();
  command.kind = kind;
  command.key[0] = key[0];
  command.key[1] = key[1];
  command.value = value;
  return command;
}

}  // namespace

void QueueAddObject(const vec3& position, const s32 key[2], const vec3& tileScale, s32 value) {
  SceneCommand& command = AppendSceneCommand(kSCENECMD_AddObject, key, value);
  command.position = position;
  command.tileScale = tileScale;
}

void QueueAttachInstance(s32 dataHandle, const s32 key[2], const vec3& position, s32 value) {
  SceneCommand& command = AppendSceneCommand(kSCENECMD_AttachInstance, key, value);
  command.dataHandle = dataHandle;
  command.position = position;
}

void QueueDetachInstance(const s32 key[2], s32 value) { AppendSceneCommand(kSCENECMD_DetachInstance, key, value); }

void QueueAddTileObject(const vec3& position, const s32 key[2], const void* record, u32 recordSize,
                        const vec3& tileScale, s32 value) {
  SceneCommand& command = AppendSceneCommand(kSCENECMD_AddObject, key, value);
  command.position = position;
  command.tileScale = tileScale;
  if (record != nullptr && recordSize != 0) {
    const auto* bytes = static_cast<const u8*>(record);
    command.record.assign(bytes, bytes + recordSize);
  }
}

void QueueClearTileObjects() {
  const s32 none[2] = {0, 0};
  AppendSceneCommand(kSCENECMD_ClearTileObjects, none, 0);
}

void QueueNearTileEnter(const s32 key[2]) { AppendSceneCommand(kSCENECMD_NearTileEnter, key, 0); }

void QueueNearTileLeave(const s32 key[2]) { AppendSceneCommand(kSCENECMD_NearTileLeave, key, 0); }

void QueueSetSharedInstance(s32 dataHandle, const s32 key[2]) {
  AppendSceneCommand(kSCENECMD_SetSharedInstance, key, 0).dataHandle = dataHandle;
}

void WaitForObjectCacheTasks() { ++SceneCommandsNow().objectCacheWaits; }

u32 GetObjectCacheWaitCount() { return SceneCommandsNow().objectCacheWaits; }

const std::vector<SceneCommand>& GetQueuedSceneCommands() { return SceneCommandsNow().commands; }

void ClearQueuedSceneCommands() { SceneCommandsNow().commands.clear(); }

void SetWorldDrawSwitch(s32 world, bool on) {
  if (SceneGraph* scene = SceneGraph::Get()) scene->GetRenderOptions().SetWorldVisible(world, on);
}

bool GetWorldDrawSwitch(s32 world) {
  const SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr && scene->GetRenderOptions().IsWorldVisible(world);
}

void SetWaterPlaneHeight(f32 height) {
  if (SceneGraph* scene = SceneGraph::Get()) scene->GetRenderOptions().oceanLevel = height;
}

f32 GetWaterPlaneHeight() {
  const SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? scene->GetRenderOptions().oceanLevel : 0.0f;
}
