# The mesh effects: the built-in uber shader RenderMesh with every
# permutation, and the flat-coloured debug mesh.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samAlbedo 1 1 1 0 2 2 2 0 0 1 0

parameter g_mModelToCamWorld float 4
parameter g_mCamWorldToProject float 4
parameter g_vSubsetCenter float 1
parameter g_vSubsetRange float 1
# 64 bones of three registers each.
parameter g_avSkinningMatrices float 192
parameter g_vDiffuseColor float 1
parameter g_vTransparencyFloats float 1
parameter g_vSkyLightDiffuseColor float 1
parameter g_vSunLightDiffuseColor float 1
parameter g_vSunLightDir float 1
parameter g_vDebugColor float 1
parameter g_samAlbedo texture 1

technique RenderMesh
vertex RenderMesh.vert
pixel RenderMesh.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
vconst g_vSubsetCenter 8
vconst g_vSubsetRange 9
vconst g_avSkinningMatrices 10
pconst g_vDiffuseColor 0
pconst g_vTransparencyFloats 1
pconst g_vSkyLightDiffuseColor 2
pconst g_vSunLightDiffuseColor 3
pconst g_vSunLightDir 4
texture g_samAlbedo 0
uber

technique RenderDebugMesh
vertex RenderMesh.vert
pixel RenderDebugMesh.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDebugColor 0
