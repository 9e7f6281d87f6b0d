/*
 * Publishes the text names of the particle enums so that text data can name their values.
 * RegisterParticleEnums hands one table of name and enumerator pairs per enum to a shared
 * template, which takes the registry key from the enum type and registers the pairs in table
 * order. The registry holds the result; nothing is kept here. The names are plain strings, so an
 * enumerator renamed or added in the header must be changed here by hand too.
 */
#include "render/environment/particles/particle_enums.h"

#include <initializer_list>
#include <utility>

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

// E has to be written out at the call, because it cannot be deduced from nested braces. In return
// an enumerator of another enum placed in the wrong table does not compile.
template <class E>
void RegisterParticleEnumNames(std::initializer_list<std::pair<const char*, E>> names) {
  const EnumTypeKey key = EnumKeyOf<E>();
  // The enumerator goes in as its number: "kEMITTER_Weather" is registered as 8.
  for (const auto& entry : names) EnumRegistry::Register(key, entry.first, s32(entry.second));
}

}  // namespace

// The using directive serves the six enums inside ShaderVars; EmitterType and EmitterDuration are
// global.
void RegisterParticleEnums() {
  using namespace ShaderVars;
  RegisterParticleEnumNames<EmitterType>({{"kEMITTER_Point", kEMITTER_Point},
                                          {"kEMITTER_Box", kEMITTER_Box},
                                          {"kEMITTER_Sphere", kEMITTER_Sphere},
                                          {"kEMITTER_Spline", kEMITTER_Spline},
                                          {"kEMITTER_Cylinder", kEMITTER_Cylinder},
                                          {"kEMITTER_Skeleton", kEMITTER_Skeleton},
                                          {"kEMITTER_Ragdoll", kEMITTER_Ragdoll},
                                          {"kEMITTER_Skydome", kEMITTER_Skydome},
                                          {"kEMITTER_Weather", kEMITTER_Weather}});
  RegisterParticleEnumNames<EmitterDuration>({{"kDURATION_Limited", kDURATION_Limited},
                                              {"kDURATION_Infinite", kDURATION_Infinite},
                                              {"kDURATION_Burst", kDURATION_Burst}});
  // The strings leave out the ShaderVars scope. ApplyShaderParams tests two of these values,
  // ProportionalVelocity (3) and FreeRotate (8), to decide which extra shader value to send.
  RegisterParticleEnumNames<ParticleBillboardOrientation>(
      {{"BILLBOARDORIENTATION_None", BILLBOARDORIENTATION_None},
       {"BILLBOARDORIENTATION_CameraFacing", BILLBOARDORIENTATION_CameraFacing},
       {"BILLBOARDORIENTATION_Velocity", BILLBOARDORIENTATION_Velocity},
       {"BILLBOARDORIENTATION_ProportionalVelocity", BILLBOARDORIENTATION_ProportionalVelocity},
       {"BILLBOARDORIENTATION_FixedAxis", BILLBOARDORIENTATION_FixedAxis},
       {"BILLBOARDORIENTATION_FixedVerticalAxis", BILLBOARDORIENTATION_FixedVerticalAxis},
       {"BILLBOARDORIENTATION_VelocityFixedAxis", BILLBOARDORIENTATION_VelocityFixedAxis},
       {"BILLBOARDORIENTATION_Radial", BILLBOARDORIENTATION_Radial},
       {"BILLBOARDORIENTATION_FreeRotate", BILLBOARDORIENTATION_FreeRotate}});
  RegisterParticleEnumNames<ParticleRibbonOrientation>(
      {{"RIBBONORIENTATION_EmitterUp", RIBBONORIENTATION_EmitterUp}, {"RIBBONORIENTATION_View", RIBBONORIENTATION_View}});
  RegisterParticleEnumNames<ParticleLightingNormal>({{"LIGHTINGNORMAL_None", LIGHTINGNORMAL_None},
                                                     {"LIGHTINGNORMAL_Facing", LIGHTINGNORMAL_Facing},
                                                     {"LIGHTINGNORMAL_CenterToVert", LIGHTINGNORMAL_CenterToVert},
                                                     {"LIGHTINGNORMAL_Velocity", LIGHTINGNORMAL_Velocity}});
  // TopDownMix before Standard: the editors list the models in this order.
  RegisterParticleEnumNames<ParticleLightingModel>({{"LIGHTINGMODEL_None", LIGHTINGMODEL_None},
                                                    {"LIGHTINGMODEL_Ambient", LIGHTINGMODEL_Ambient},
                                                    {"LIGHTINGMODEL_TopDownMix", LIGHTINGMODEL_TopDownMix},
                                                    {"LIGHTINGMODEL_Standard", LIGHTINGMODEL_Standard}});
  // ANIMATION_None must stay the value for a still texture: ApplyTechniqueValues skips the frame
  // count and time scale for it.
  RegisterParticleEnumNames<ParticleAnimationType>({{"ANIMATION_None", ANIMATION_None},
                                                    {"ANIMATION_Looping", ANIMATION_Looping},
                                                    {"ANIMATION_AlphaRamp", ANIMATION_AlphaRamp},
                                                    {"ANIMATION_LoopingNoBlend", ANIMATION_LoopingNoBlend}});
  RegisterParticleEnumNames<ParticleUVDisplacementType>(
      {{"UVDISPLACEMENT_None", UVDISPLACEMENT_None},
       {"UVDISPLACEMENT_ScreenSpaceNormalMap", UVDISPLACEMENT_ScreenSpaceNormalMap},
       {"UVDISPLACEMENT_ParticleSpaceNormalMap", UVDISPLACEMENT_ParticleSpaceNormalMap}});
}
