# The image effects: full-screen passes over the bound target, written by
# tools/kwfx into Win/Shaders/Image.fxo at build time.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samSourceA 3 3 3 0 2 2 0 0 0 1 0

parameter g_vImageClearColor float 1
parameter g_samSourceA texture 1

# Render-state words: 1 cull mode (1 none), 10 depth test, 11 depth write.
technique ImageClear
vertex ImageFullScreen.vert
pixel ImageClear.frag
state 1 1
state 10 0
state 11 0
pconst g_vImageClearColor 0

technique ImageCopy
vertex ImageFullScreen.vert
pixel ImageCopy.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
