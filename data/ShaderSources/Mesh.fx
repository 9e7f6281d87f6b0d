# The mesh effects: the built-in uber shader RenderMesh with every
# permutation, and the flat-coloured debug mesh.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samAlbedo 1 1 1 0 2 2 2 0 0 1 0
# The screen shadow mask, read texel for texel (clamped, point filtered).
sampler g_samShadowOverlay 3 3 3 0 1 1 0 0 0 1 0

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
parameter g_samShadowOverlay texture 1
parameter g_bShadowOverlay bool 1
# Up to four local point lights (A to D): camera-relative positions, outer
# colours and inner colour terms, and the packed radius vectors (one
# component per light).
parameter g_bPointLightA bool 1
parameter g_bPointLightB bool 1
parameter g_bPointLightC bool 1
parameter g_bPointLightD bool 1
parameter g_vPointLightPosA float 1
parameter g_vPointLightPosB float 1
parameter g_vPointLightPosC float 1
parameter g_vPointLightPosD float 1
parameter g_vPointLightColorA float 1
parameter g_vPointLightColorB float 1
parameter g_vPointLightColorC float 1
parameter g_vPointLightColorD float 1
parameter g_vPointLightInnerColorA float 1
parameter g_vPointLightInnerColorB float 1
parameter g_vPointLightInnerColorC float 1
parameter g_vPointLightInnerColorD float 1
parameter g_vPointLightInvInnerRadius float 1
parameter g_vPointLightOuterRadius float 1
parameter g_vPointLightInvRadiusDelta float 1
# Distance fog: its colour, its range (start, end, 1/(end - start),
# density), the height fade (start, end, 1/(end - start), density above
# the end) and the camera's world position the height is measured from.
parameter g_vFogColor float 1
parameter g_vFogRange float 1
parameter g_vFogHeightFade float 1
parameter g_vCameraPosition float 1
# The translucence colour (rgb) and the incandescence (w) of the material.
parameter g_vGlowColor float 1

# The state blocks and shaders RenderMesh's branches name (the technique's
# own states are its default block). Render-state words: 3 alpha blend,
# 6 source blend, 7 destination blend (2 one, 5 source alpha, 6 inverse
# source alpha), 11 depth write.
# Translucent: blended by its alpha over what is drawn, writing no depth.
stateblock AlphaBlendStateBlock
state 3 1
state 6 5
state 7 6
state 11 0
# Bloom: the glow added to what is drawn, over the depth already laid.
stateblock BloomStateBlock
state 3 1
state 6 2
state 7 2
state 11 0
# The depth passes start from the defaults; their branches' modifiers
# switch colour writes off (and back on for depth written as colour).
stateblock DefaultStateBlock
# The depth passes' shaders are the mesh sources themselves: the pixel
# source's depth form is its BRANCH_Dep part.
shader RenderMeshVSDepth RenderMesh.vert
shader RenderMeshPSDepth RenderMesh.frag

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
pconst g_bShadowOverlay 0
pconst g_bPointLightA 1
pconst g_bPointLightB 2
pconst g_bPointLightC 3
pconst g_bPointLightD 4
pconst g_vPointLightPosA 5
pconst g_vPointLightPosB 6
pconst g_vPointLightPosC 7
pconst g_vPointLightPosD 8
pconst g_vPointLightColorA 9
pconst g_vPointLightColorB 10
pconst g_vPointLightColorC 11
pconst g_vPointLightColorD 12
pconst g_vPointLightInnerColorA 13
pconst g_vPointLightInnerColorB 14
pconst g_vPointLightInnerColorC 15
pconst g_vPointLightInnerColorD 16
pconst g_vPointLightInvInnerRadius 17
pconst g_vPointLightOuterRadius 18
pconst g_vPointLightInvRadiusDelta 19
pconst g_vFogColor 20
pconst g_vFogRange 21
pconst g_vFogHeightFade 22
pconst g_vCameraPosition 23
pconst g_vGlowColor 24
texture g_samAlbedo 0
texture g_samShadowOverlay 1
uber

technique RenderDebugMesh
vertex RenderMesh.vert
pixel RenderDebugMesh.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDebugColor 0

# Decals: the unit quad placed over the scene, blended by its alpha and
# writing no depth (states as AlphaBlendStateBlock).
technique RenderDecal
vertex RenderMesh.vert
pixel RenderDecal.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDiffuseColor 0
pconst g_vTransparencyFloats 1
texture g_samAlbedo 0
state 3 1
state 6 5
state 7 6
state 11 0

# The ocean: the scene graph's grid (x across, z from the near row to the
# far one) spread between the four corners of the visible water, shaded
# from the shallow colour near the viewer to the deep colour far away.
parameter g_vOceanCorner0 float 1
parameter g_vOceanCorner1 float 1
parameter g_vOceanCorner2 float 1
parameter g_vOceanCorner3 float 1
parameter g_vOceanDeepColor float 1
parameter g_vOceanShallowColor float 1

technique RenderOcean
vertex RenderOcean.vert
pixel RenderOcean.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
vconst g_vOceanCorner0 8
vconst g_vOceanCorner1 9
vconst g_vOceanCorner2 10
vconst g_vOceanCorner3 11
pconst g_vOceanDeepColor 0
pconst g_vOceanShallowColor 1

technique RenderOceanSimple
vertex RenderOcean.vert
pixel RenderOcean.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
vconst g_vOceanCorner0 8
vconst g_vOceanCorner1 9
vconst g_vOceanCorner2 10
vconst g_vOceanCorner3 11
pconst g_vOceanDeepColor 0
pconst g_vOceanShallowColor 1

# Deferred light volumes: every local light drawn once more over the
# finished opaque scene, as the scene graph's sphere scaled to its reach
# (point lights) or its unit box laid over the light's frustum (projected
# lights).
# The stencil techniques write neither colour (word 9) nor depth; they
# flip stencil bit 0x80 (write mask 0x80, invert on pass, word 18 = 6)
# for every face of the volume that lies behind the scene. The frame draws
# them with the depth compare "greater or equal" while the volume meets
# the view, so each scene pixel inside the volume is left marked (one face
# behind it) and the rest are not (none, or both). The shading
# techniques draw only where the mark is (equal to 0x80 under mask 0x80)
# and take the mark away again (zero on pass and on depth failure) for
# the next light. They read the screen depth back into a position and the
# scene's normal target (g_samScreenNormal) for the surface's facing and
# brightness, and add (or, for subtractive lights, take away) the light's
# share. Opaque surfaces get their local light here alone: RenderMesh adds
# its point lights only in its translucent permutations, which are drawn
# after the volumes.
# The normal target and the projected light's picture sit on stages 6
# and 7, which no other mesh technique uses: a stage shared with another
# technique's texture (the shadow mask on 1) can be left holding the
# other texture when the techniques alternate.
# Stencil words: 13 enable, 14 reference, 15 read mask, 16 write mask,
# 17 function (3 equal, 8 always), 18 pass, 19 fail, 20 depth fail
# (1 keep, 2 zero, 6 invert).
sampler g_samScreenDepth 3 3 3 0 1 1 0 0 0 1 0
sampler g_samScreenNormal 3 3 3 0 1 1 0 0 0 1 0
# The projected light's picture, wrapped and filtered.
sampler g_samProjectedLightWrap 1 1 1 0 2 2 0 0 0 1 0
parameter g_samScreenDepth texture 1
parameter g_samScreenNormal texture 1
parameter g_samProjectedLightWrap texture 1
parameter g_mViewToProject float 4
parameter g_mCamWorldToView float 4
parameter g_mCamWorldToProjectedLight float 4
parameter g_vProjectedLightPos float 1
parameter g_vProjectedLightDir float 1
parameter g_vProjectedLightColor float 1
parameter g_vProjectedLightAttenuation float 1

technique RenderDeferredLightStencil
vertex RenderLightVolume.vert
pixel RenderDeferredLightStencil.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
state 3 0
state 9 0
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 8
state 18 6
state 19 1
state 20 1

technique RenderDeferredLightStencilStaticOnly
vertex RenderLightVolume.vert
pixel RenderDeferredLightStencil.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
state 3 0
state 9 0
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 8
state 18 6
state 19 1
state 20 1

technique RenderDeferredPointLight
vertex RenderLightVolume.vert
pixel RenderDeferredPointLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_mViewToProject 0
pconst g_mCamWorldToView 4
pconst g_vPointLightPosA 8
pconst g_vPointLightColorA 9
pconst g_vPointLightInnerColorA 10
pconst g_vPointLightInvInnerRadius 11
pconst g_vPointLightOuterRadius 12
pconst g_vPointLightInvRadiusDelta 13
texture g_samScreenDepth 0
texture g_samScreenNormal 6
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 3
state 18 2
state 19 1
state 20 2

technique RenderDeferredPointLightNoSpecular
vertex RenderLightVolume.vert
pixel RenderDeferredPointLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_mViewToProject 0
pconst g_mCamWorldToView 4
pconst g_vPointLightPosA 8
pconst g_vPointLightColorA 9
pconst g_vPointLightInnerColorA 10
pconst g_vPointLightInvInnerRadius 11
pconst g_vPointLightOuterRadius 12
pconst g_vPointLightInvRadiusDelta 13
texture g_samScreenDepth 0
texture g_samScreenNormal 6
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 3
state 18 2
state 19 1
state 20 2

technique RenderDeferredProjectedLight
vertex RenderLightVolume.vert
pixel RenderDeferredProjectedLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_mViewToProject 0
pconst g_mCamWorldToView 4
pconst g_mCamWorldToProjectedLight 8
pconst g_vProjectedLightPos 12
pconst g_vProjectedLightDir 13
pconst g_vProjectedLightColor 14
pconst g_vProjectedLightAttenuation 15
texture g_samScreenDepth 0
texture g_samScreenNormal 6
texture g_samProjectedLightWrap 7
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 3
state 18 2
state 19 1
state 20 2

technique RenderDeferredProjectedLightNoSpecular
vertex RenderLightVolume.vert
pixel RenderDeferredProjectedLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_mViewToProject 0
pconst g_mCamWorldToView 4
pconst g_mCamWorldToProjectedLight 8
pconst g_vProjectedLightPos 12
pconst g_vProjectedLightDir 13
pconst g_vProjectedLightColor 14
pconst g_vProjectedLightAttenuation 15
texture g_samScreenDepth 0
texture g_samScreenNormal 6
texture g_samProjectedLightWrap 7
state 11 0
state 13 1
state 14 128
state 15 128
state 16 128
state 17 3
state 18 2
state 19 1
state 20 2

# Soft contact shadows: the scene graph's sphere scaled to one shadow
# sphere, drawn into the screen's shadow mask, which it multiplies (source
# zero, destination source colour) by one less the shadow: the sphere's
# strength at its centre, fading to nothing at its surface, only below
# its top (a vertical stretch makes the sphere an ellipsoid). The screen
# depth under the pixel goes back into a view position as for the lights.
parameter g_vSoftShadowSphere float 1
parameter g_vSoftShadowParams float 1

technique RenderDeferredSoftShadow
vertex RenderLightVolume.vert
pixel RenderDeferredSoftShadow.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_mViewToProject 0
pconst g_mCamWorldToView 4
pconst g_vSoftShadowSphere 8
pconst g_vSoftShadowParams 9
texture g_samScreenDepth 0
state 3 1
state 6 1
state 7 3
state 11 0

# The rest of the standard technique table that begins with RenderMesh:
# the wireframe view (render-state word 0: fill mode 2, wireframe) in the
# debug colour, and the light-shape views, the albedo times the diffuse
# colour added over what is drawn without depth writes.
technique RenderMeshWireframe
vertex RenderMesh.vert
pixel RenderDebugMesh.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDebugColor 0
state 0 2

technique RenderLight
vertex RenderMesh.vert
pixel RenderLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDiffuseColor 0
pconst g_vTransparencyFloats 1
texture g_samAlbedo 0
state 3 1
state 6 2
state 7 2
state 11 0

technique RenderLightFalloff
vertex RenderMesh.vert
pixel RenderLight.frag
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vDiffuseColor 0
pconst g_vTransparencyFloats 1
texture g_samAlbedo 0
state 3 1
state 6 2
state 7 2
state 11 0
