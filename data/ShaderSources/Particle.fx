# The particle effects: billboards instanced over the screen quad (one
# 64-byte record per particle, vertex format 12) and ribbons drawn as one
# strip (two 80-byte vertices per point, format 13). Every technique of
# the family draws the same way: no culling, no depth write, depth tested
# against the scene; the system's blend mode is set by the draw. The
# lighting and specular values the draw sets are declared for the
# techniques that read them.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samParticleAlbedo 3 3 3 0 2 2 0 0 0 1 0
sampler g_samRibbonAlbedo 1 3 3 0 2 2 0 0 0 1 0

parameter g_mCamWorldToProject float 4
parameter g_vCameraPosition float 1
parameter g_vCameraRight float 1
parameter g_vCameraUp float 1
parameter g_vEmitterPosition float 1
parameter g_vParticleTintColor float 1
parameter g_vPivotCenter float 1
parameter g_fInvRibbonLength float 1
parameter g_eRibbonOrientation float 1
parameter g_fParticleCreationTime float 1
parameter g_vDiffuseColor float 1
parameter g_vSpecularConstants float 1
parameter g_vSunLightDiffuseColor float 1
parameter g_vSunLightSpecularColor float 1
parameter g_vSkyLightDiffuseColor float 1
parameter g_samParticleAlbedo texture 1
parameter g_samRibbonAlbedo texture 1

# Render-state words: 1 cull mode (1 none), 11 depth write.

technique RenderParticleAdditive
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderParticleAlpha
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderParticleAdvanced
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderParticleNormalAdvanced
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderParticleLightFading
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderParticlePointLit
vertex RenderParticle.vert
pixel RenderParticle.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vCameraRight 5
vconst g_vCameraUp 6
vconst g_vEmitterPosition 7
vconst g_vParticleTintColor 8
vconst g_vPivotCenter 9
vconst g_fParticleCreationTime 10
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samParticleAlbedo 0
state 1 1
state 11 0

technique RenderRibbonAdvanced
vertex RenderRibbon.vert
pixel RenderRibbon.frag
vconst g_mCamWorldToProject 0
vconst g_vCameraPosition 4
vconst g_vParticleTintColor 5
vconst g_fInvRibbonLength 6
vconst g_eRibbonOrientation 7
vconst g_fParticleCreationTime 8
pconst g_vDiffuseColor 0
pconst g_vSpecularConstants 1
pconst g_vSunLightDiffuseColor 2
pconst g_vSunLightSpecularColor 3
pconst g_vSkyLightDiffuseColor 4
texture g_samRibbonAlbedo 0
state 1 1
state 11 0
