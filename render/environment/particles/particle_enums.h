// The enums of particle system data: emitter shapes and durations, and the
// drawing choices the particle shaders switch on (ShaderVars::Particle...).
// Their values are stored in the compiled particle form and handed to the
// shaders as numbers, so they never change; text names them through the
// enum registry (RegisterParticleEnums, called by the renderer's enum
// registration at start-up and by the particle resource registration).
//
// Threads: registration on the main thread before data is read.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum EmitterType : s32 {
  kEMITTER_Point = 0,
  kEMITTER_Box = 1,
  kEMITTER_Sphere = 2,
  kEMITTER_Spline = 3,
  kEMITTER_Cylinder = 4,
  kEMITTER_Skeleton = 5,
  kEMITTER_Ragdoll = 6,
  kEMITTER_Skydome = 7,
  kEMITTER_Weather = 8,
};

enum EmitterDuration : s32 { kDURATION_Limited = 0, kDURATION_Infinite = 1, kDURATION_Burst = 2 };

namespace ShaderVars {

enum ParticleBillboardOrientation : s32 {
  BILLBOARDORIENTATION_None = 0,
  BILLBOARDORIENTATION_CameraFacing = 1,
  BILLBOARDORIENTATION_Velocity = 2,
  BILLBOARDORIENTATION_ProportionalVelocity = 3,
  BILLBOARDORIENTATION_FixedAxis = 4,
  BILLBOARDORIENTATION_FixedVerticalAxis = 5,
  BILLBOARDORIENTATION_VelocityFixedAxis = 6,
  BILLBOARDORIENTATION_Radial = 7,
  BILLBOARDORIENTATION_FreeRotate = 8,
};

enum ParticleRibbonOrientation : s32 { RIBBONORIENTATION_EmitterUp = 0, RIBBONORIENTATION_View = 1 };

enum ParticleLightingNormal : s32 {
  LIGHTINGNORMAL_None = 0,
  LIGHTINGNORMAL_Facing = 1,
  LIGHTINGNORMAL_CenterToVert = 2,
  LIGHTINGNORMAL_Velocity = 3,
};

enum ParticleLightingModel : s32 {
  LIGHTINGMODEL_None = 0,
  LIGHTINGMODEL_Ambient = 1,
  LIGHTINGMODEL_Standard = 2,
  LIGHTINGMODEL_TopDownMix = 3,
};

enum ParticleAnimationType : s32 {
  ANIMATION_None = 0,
  ANIMATION_Looping = 1,
  ANIMATION_AlphaRamp = 2,
  ANIMATION_LoopingNoBlend = 3,
};

enum ParticleUVDisplacementType : s32 {
  UVDISPLACEMENT_None = 0,
  UVDISPLACEMENT_ScreenSpaceNormalMap = 1,
  UVDISPLACEMENT_ParticleSpaceNormalMap = 2,
};

}  // namespace ShaderVars

KW_TYPE_NAME(EmitterType, "EmitterType");
KW_TYPE_NAME(EmitterDuration, "EmitterDuration");
KW_TYPE_NAME(ShaderVars::ParticleBillboardOrientation, "ShaderVars::ParticleBillboardOrientation");
KW_TYPE_NAME(ShaderVars::ParticleRibbonOrientation, "ShaderVars::ParticleRibbonOrientation");
KW_TYPE_NAME(ShaderVars::ParticleLightingNormal, "ShaderVars::ParticleLightingNormal");
KW_TYPE_NAME(ShaderVars::ParticleLightingModel, "ShaderVars::ParticleLightingModel");
KW_TYPE_NAME(ShaderVars::ParticleAnimationType, "ShaderVars::ParticleAnimationType");
KW_TYPE_NAME(ShaderVars::ParticleUVDisplacementType, "ShaderVars::ParticleUVDisplacementType");

// Registers every name above with the enum registry; calling it again
// registers the same names again (harmless).
void RegisterParticleEnums();
