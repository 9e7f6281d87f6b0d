/*
 * Edits the fade state held by the scene targets; the overlay texture stored there carries one
 * counted reference for as long as its handle is valid.
 */
#include "render/scene/scene_fade.h"

#include <algorithm>

#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"

namespace {

// A handle counts as valid when its lowest bit is set, so 0 means no texture.
bool SceneFadeHandleValid(s32 handle) { return (handle & 1) != 0; }

}  // namespace

bool SetAlphaFadeout(SceneTargets& targets, bool on) {
  SceneFade& fade = targets.GetFade();
  if (on) {
    fade.direction = 1.0f;
    fade.rate = 2.0f;
    return true;
  }
  fade.direction = -1.0f;
  fade.rate = -0.8f;
  if (fade.value >= 0.999f) fade.hold = std::max(fade.hold, 0.05f);
  return false;
}

void SetOverlayTexture(SceneTargets& targets, s32 texture, f32 seconds) {
  SceneFade& fade = targets.GetFade();
  if (SceneFadeHandleValid(texture)) RsHandle::AddRef(texture);
  // The old reference goes after the new one is taken, so setting the same texture again cannot
  // drop its last reference.
  if (SceneFadeHandleValid(fade.overlayTexture)) RsHandle::Release(fade.overlayTexture);
  fade.overlayTexture = texture;
  fade.overlayTime = SceneFadeHandleValid(texture) ? seconds * 1.6666666f + 1.0f : 0.0f;
}
