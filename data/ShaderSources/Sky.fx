# The sky: the sky-box cube and the sky dome drawn on the far plane,
# coloured from the horizon to the zenith, with the sun's disc where the
# sun stands. RenderSkyBox is a built-in uber
# shader; its _Lrp permutation (two skies being blended) mixes in the
# material's picture by its alpha.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samAlbedo 1 1 1 0 2 2 2 0 0 1 0

parameter g_mModelToCamWorld float 4
parameter g_mCamWorldToProject float 4
parameter g_vSkyColorZenith float 1
parameter g_vSkyColorHorizon float 1
parameter g_vSkyPixelConstants float 1
parameter g_vSkyVertexConstants float 1
parameter g_vSunVisualsDir float 1
parameter g_vSunColor float 1
parameter g_samAlbedo texture 1

# Render-state word 11: no depth write.
technique RenderSkyBox
vertex RenderSkyBox.vert
pixel RenderSkyBox.frag
state 11 0
vconst g_mModelToCamWorld 0
vconst g_mCamWorldToProject 4
pconst g_vSkyColorZenith 0
pconst g_vSkyColorHorizon 1
pconst g_vSkyPixelConstants 2
pconst g_vSkyVertexConstants 3
pconst g_vSunVisualsDir 4
pconst g_vSunColor 5
texture g_samAlbedo 0
uber
