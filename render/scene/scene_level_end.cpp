#include "render/scene/scene_graph.h"

// Stub bodies: filled in by their own change.
void SceneGraph::SyncWithRenderThread() {}
void SceneGraph::DropPendingRenderWork() {}
void SceneGraph::ResetTargetsForLevelEnd() {}
