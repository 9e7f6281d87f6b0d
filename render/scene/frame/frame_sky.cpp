// The sky of the frame: the graphics manager's sky dome drawn around the
// eye on the far plane, then the sky list.
#include "render/device/graphics_manager.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/scene/scene_frame.h"

void SceneFrame::DrawSky(RenderContext& context) {
  constexpr u32 kSkyPassMask = 1;
  constexpr s32 kSkyBlendOpaque = 1;
  GraphicsManager* graphics = GraphicsManager::Get();
  const Mesh* dome = graphics != nullptr ? graphics->GetSkyDomeMesh() : nullptr;
  // The dome's own technique, both faces (only its inside is ever seen),
  // tested against the depth the depth pass laid: the sky shows only where
  // nothing was drawn.
  if (dome != nullptr) context.DrawMeshWithTechnique(*dome, "RenderSkyBox", mat4::Identity(), true, false, false,
                                                     kSkyBlendOpaque);
  if (drawLists[kDRAW_Sky].Count() != 0) DrawList(kSkyPassMask, context, drawLists[kDRAW_Sky]);
}
