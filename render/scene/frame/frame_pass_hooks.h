// The steps of the frame's passes that belong to the local lights
// (lights/local_lights.h) and the ocean (ocean/scene_ocean.h), as the
// passes call them (frame_drawing.cpp).
#pragma once

class RenderContext;
class SceneFrame;
class SceneTargets;
class Texture;

// The material pass bits a snapshot draws in one of the frame's passes: the
// opaque pass (1) draws opaque materials (bit 0x002); the decal and blended
// pass (14) draws a decal's materials, the blended, light and alpha
// materials of a snapshot flagged blended (0x2), and the opaque and alpha
// materials of a cut-out or fading one (0x10, 0x20) as blended; the other
// passes (16, 32, glow 192, depth-as-colour 256, every pass -1) name their
// bits themselves.
unsigned FramePassMaterialBits(unsigned framePass, unsigned snapshotFlags);

// Fills `target` with `colour` (also left in g_vImageClearColor) without
// touching the depth bound beside it: a device clear of the target bound
// alone, or, without a device, the "ImageClear" image pass over the White
// default texture. Either way the target is then bound as that pass binds
// its destination: first colour target, the others and the depth kept.
void ClearTargetColour(RenderContext& context, Texture* target, const float colour[4]);

// The index of the only sun texture to bind: the first weight above
// 0.99999 (in order); -1 when the four are blended.
int ChooseOnlySunTexture(const float weights[4]);
// The ocean's next history slot in a ring of `size` (a power of two):
// (counter + 1) & (size - 1), raised to 1 when below 2.
int NextOceanHistorySlot(int counter, int size);
// The distance weight of a projected light d from the view:
// clamp(1 - (d - 200) / (220 - 200), 0, 1).
float ProjectedLightWeight(float distance);

// The sun textures the sky binds: each missing one (null) replaced by
// `white`; one texture (in the first slot) when a weight alone counts
// (ChooseOnlySunTexture), else all four with `blend` set; `visible` is
// false when all four were missing, and the sun's colour is then zero.
struct SunTextureChoice {
  const Texture* textures[4] = {};
  unsigned count = 0;
  bool blend = false;
  bool visible = false;
};
SunTextureChoice ChooseSunTextures(const Texture* const loaded[4], const float weights[4], const Texture* white);

struct LightingEnvironment;
// Binds the lighting record's sun textures (ChooseSunTextures over the
// loaded ones and White) to g_samSunTextureA..D, sets g_bLerpSkies to the
// blend flag and, when blending, g_vSunTextureWeights; false when no sun
// texture is loaded.
bool BindSkySunTextures(RenderContext& context, const LightingEnvironment& lighting);
// The sky's vertex constants (sky-box fog amount, sun scale, 1 / horizon
// fog angle or 1e6 when the angle is not positive, dither scale) and pixel
// constants (global light scale, 1, dither strength / 255, 0).
void ComputeSkyConstants(const LightingEnvironment& lighting, float vertex[4], float pixel[4]);

// Clears the per-draw point-light shader variables.
void ClearFramePointLights(RenderContext& context, SceneFrame& frame);
// Rebuilds the light quadtree and chooses each snapshot's lights (render
// thread, before the colour list is split), and waits for the light jobs.
void ChooseFrameLocalLights(SceneFrame& frame);
// The local lights as light volumes over the opaque scene.
void DrawFrameLightVolumes(RenderContext& context, SceneFrame& frame, SceneTargets& targets);
// The ocean's depth in the depth pass; false when nothing was drawn.
bool DrawFrameOceanDepth(RenderContext& context, SceneFrame& frame);
// The ocean over the opaque scene.
void DrawFrameOcean(RenderContext& context, SceneFrame& frame, SceneTargets& targets);
