// The scene commands the world queues, read back from a scene graph that
// the test makes for its duration (SceneCommandLog).
#pragma once

#include <cstring>
#include <vector>

#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_graph.h"

struct LoggedSceneCommand {
  SceneCommandKind kind = kSCENECMD_AddObject;
  s32 id[2] = {0, 0};
  u32 key = 0;
  // Kind 1: the object's position and tile record.
  vec3 position{0.0f, 0.0f, 0.0f};
  std::vector<u8> record;
  // Kinds 3 and 5: the ObjectData handle of the cache (-16: none).
  s32 dataHandle = -16;
};

// Makes the global scene graph for its lifetime.
class SceneCommandLog {
public:
  SceneCommandLog() { CreateSceneGraph(0); }
  ~SceneCommandLog() { DestroySceneGraph(); }
  SceneCommandLog(const SceneCommandLog&) = delete;
  SceneCommandLog& operator=(const SceneCommandLog&) = delete;
};

// Applies what is queued, so that the next reads see only newer commands.
inline void ClearQueuedSceneCommands() {
  if (SceneGraph* scene = SceneGraph::Get()) scene->ProcessCommands(true);
}

inline std::vector<LoggedSceneCommand> GetQueuedSceneCommands() {
  std::vector<LoggedSceneCommand> logged;
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return logged;
  for (const SceneCommand& command : scene->GetQueuedCommands()) {
    LoggedSceneCommand& entry = logged.emplace_back();
    entry.kind = command.kind;
    entry.id[0] = command.id[0];
    entry.id[1] = command.id[1];
    entry.key = command.key;
    if (command.kind == kSCENECMD_AddObject) {
      entry.position = command.object->position;
      entry.record.assign(command.object->tileRecord, command.object->tileRecord + kSceneTileRecordSize);
    } else if ((command.kind == kSCENECMD_AttachInstance || command.kind == kSCENECMD_SetSharedInstance) &&
               command.cache != nullptr) {
      entry.dataHandle = command.cache->GetResource().Handle();
    }
  }
  return logged;
}
