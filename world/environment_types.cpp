#include "world/environment_types.h"

#include "anim/co_soft_shadow.h"
#include "app/script/includer_script.h"
#include "render/environment/co_debug_render.h"
#include "render/environment/co_includer.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "render/environment/debug_shapes.h"
#include "render/environment/ocean_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/environment/tile_render_refs.h"
#include "render/environment/weather.h"
#include "render/scene/frame/mesh_culling.h"

namespace {

// The share of the screen a shadow caster must cover, as the frame
// renderer's size key: 81.92 cut to a whole key.
constexpr double kShadowCasterMinSize = 81.92;

}  // namespace

void RegisterEnvironmentTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;

  RegisterOceanDataType();
  g_shadowCasterMinSizeKey = static_cast<s64>(kShadowCasterMinSize);
  RegisterTileRenderTypes();  // AmbTileData, RndTileData, QuadTileData and their records
  DebugRenderEntityName();
  RegisterParticleSystemType();
  RegisterWeatherType();
  CoPointLight::GetStaticType();
  CoProjectedLight::GetStaticType();
  CoSoftShadow::GetStaticType();
  RegisterDebugRenderTypes();
  RegisterIncluderScriptBindings();  // and CoIncluder
  CoOccluder::GetStaticType();
  CoLight::GetStaticType();
  // The flicker's noise tables are built now rather than in the first frame
  // a light flickers.
  (void)LightFlickerNoise(0.0f);
}
