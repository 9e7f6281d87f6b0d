# The sky: the sky-box cube and the sky dome drawn on the far plane,
# coloured from the horizon to the zenith, with the climate's sun texture
# where the sun stands. RenderSkyBox is a built-in uber shader; its _Lrp
# permutation (the sun textures being blended) mixes the four sun
# textures by their weights, the plain one shows the first alone.
# ImageReloadSky brings the sky, drawn at half size, into the scene colour.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samSunTextureA 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSunTextureB 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSunTextureC 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSunTextureD 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSourceA 3 3 3 0 2 2 0 0 0 1 0

parameter g_mModelToCamWorld float 4
parameter g_mCamWorldToProject float 4
parameter g_vSkyColorZenith float 1
parameter g_vSkyColorHorizon float 1
parameter g_vSkyPixelConstants float 1
parameter g_vSkyVertexConstants float 1
parameter g_vSunVisualsDir float 1
parameter g_vSunColor float 1
parameter g_vSunTextureWeights float 1
parameter g_samSunTextureA texture 1
parameter g_samSunTextureB texture 1
parameter g_samSunTextureC texture 1
parameter g_samSunTextureD texture 1
parameter g_samSourceA texture 1
parameter g_vDestPixelRect float 1
parameter g_vDestPixelToTexel float 1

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
pconst g_vSunTextureWeights 6
texture g_samSunTextureA 0
texture g_samSunTextureB 1
texture g_samSunTextureC 2
texture g_samSunTextureD 3
uber

# Render-state words: 1 cull mode (1 none), 10 depth test, 11 depth write.
technique ImageReloadSky
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageReloadSky.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
