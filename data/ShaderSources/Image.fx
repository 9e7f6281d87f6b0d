# The image effects: full-screen passes over the bound target, written by
# tools/kwfx into Win/Shaders/Image.fxo at build time.
#
# sampler <name> addressU addressV addressW border mag min mip lodBias maxMip maxAnisotropy srgb
sampler g_samSourceA 3 3 3 0 2 2 0 0 0 1 0

parameter g_vImageClearColor float 1
parameter g_samSourceA texture 1
# Where a pass draws: its destination rectangle in pixels and 1 / the
# destination's size (every full-screen pass reads them).
parameter g_vDestPixelRect float 1
parameter g_vDestPixelToTexel float 1

# Render-state words: 1 cull mode (1 none), 10 depth test, 11 depth write.
technique ImageClear
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageClear.frag
state 1 1
state 10 0
state 11 0
pconst g_vImageClearColor 0

technique ImageCopy
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageCopy.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0

# Sprites: the source rectangle of source A into the destination
# rectangle, tinted by g_vImageBlendColor and blended by its alpha (word 3
# alpha blend, 6 source blend 5 source alpha, 7 destination blend 6
# inverse source alpha).
parameter g_vSourceAPixelRect float 1
parameter g_vSourceAPixelToTexel float 1
parameter g_vImageBlendColor float 1
parameter g_mBlitRotation float 4

technique ImageSpriteCopy
vertex ImageSprite.vert
pixel ImageSpriteCopy.frag
state 1 1
state 10 0
state 11 0
state 3 1
state 6 5
state 7 6
vconst g_vSourceAPixelRect 0
vconst g_vSourceAPixelToTexel 1
vconst g_vDestPixelRect 2
vconst g_vDestPixelToTexel 3
pconst g_vImageBlendColor 0
texture g_samSourceA 0

technique ImageSpriteCopyRotated
vertex ImageSprite.vert
pixel ImageSpriteCopy.frag
state 1 1
state 10 0
state 11 0
state 3 1
state 6 5
state 7 6
vconst g_vSourceAPixelRect 0
vconst g_vSourceAPixelToTexel 1
vconst g_vDestPixelRect 2
vconst g_vDestPixelToTexel 3
vconst g_mBlitRotation 4
pconst g_vImageBlendColor 0
texture g_samSourceA 0

# Cube-map blending: the sky-box cube drawn once per face of the target,
# each of the four cube maps sampled along the direction turned by its
# rotation and weighted by its colour.
sampler g_samSourceACubemap 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSourceBCubemap 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSourceCCubemap 3 3 3 0 2 2 0 0 0 1 0
sampler g_samSourceDCubemap 3 3 3 0 2 2 0 0 0 1 0
parameter g_mCamWorldToProject float 4
parameter g_samSourceACubemap texture 1
parameter g_samSourceBCubemap texture 1
parameter g_samSourceCCubemap texture 1
parameter g_samSourceDCubemap texture 1
parameter g_vSourceACubemapColor float 1
parameter g_vSourceBCubemapColor float 1
parameter g_vSourceCCubemapColor float 1
parameter g_vSourceDCubemapColor float 1
parameter g_mSourceACubemapRotation float 4
parameter g_mSourceBCubemapRotation float 4
parameter g_mSourceCCubemapRotation float 4
parameter g_mSourceDCubemapRotation float 4

technique ImageCubeMapBlend
vertex ImageCubeFace.vert
pixel ImageCubeMapBlend.frag
state 1 1
state 10 0
state 11 0
vconst g_mCamWorldToProject 0
pconst g_vSourceACubemapColor 0
pconst g_vSourceBCubemapColor 1
pconst g_vSourceCCubemapColor 2
pconst g_vSourceDCubemapColor 3
pconst g_mSourceACubemapRotation 4
pconst g_mSourceBCubemapRotation 8
pconst g_mSourceCCubemapRotation 12
pconst g_mSourceDCubemapRotation 16
texture g_samSourceACubemap 0 cube
texture g_samSourceBCubemap 1 cube
texture g_samSourceCCubemap 2 cube
texture g_samSourceDCubemap 3 cube

# The post chain's passes: the bloom's bright part of the scene, filtered
# down and combined up its levels, tone-mapped onto the scene and edge
# filtered. Source B is the second image of the two-source passes.
sampler g_samSourceB 3 3 3 0 2 2 0 0 0 1 0
parameter g_samSourceB texture 1

technique ImageBloomFilterLDR
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageBloomFilterLDR.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0

technique ImageBoxFilter4
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageBoxFilter4.frag
state 1 1
state 10 0
state 11 0
pconst g_vSourceAPixelToTexel 0
texture g_samSourceA 0

technique ImageDiamondFilter4
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageDiamondFilter4.frag
state 1 1
state 10 0
state 11 0
pconst g_vSourceAPixelToTexel 0
texture g_samSourceA 0

technique ImageMax
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageMax.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
texture g_samSourceB 1

# The depth of the screen (its colour copy) into the bound depth target,
# no colour written (word 9), every texel passing (word 12, Always).
technique ImageDownsampleDepth
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageDownsampleDepth.frag
state 1 1
state 9 0
state 10 1
state 11 1
state 12 8
texture g_samSourceA 0

# The scene (source A) with the bloom (source B) added; the Luminance
# forms leave the luminance in alpha for the edge filter, the Color forms
# are the same here (the sample effects leave colour correction out).
technique ImageAddToneMapLDR
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageAddToneMapLDR.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
texture g_samSourceB 1

technique ImageAddToneMapLDRColor
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageAddToneMapLDR.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
texture g_samSourceB 1

technique ImageAddToneMapLDRLuminance
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageAddToneMapLDRLuminance.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
texture g_samSourceB 1

technique ImageAddToneMapLDRColorLuminance
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageAddToneMapLDRLuminance.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0
texture g_samSourceB 1

technique ImageFXAAFilter
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageFXAAFilter.frag
state 1 1
state 10 0
state 11 0
pconst g_vSourceAPixelToTexel 0
texture g_samSourceA 0

technique ImageAlphaToColor
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageAlphaToColor.frag
state 1 1
state 10 0
state 11 0
texture g_samSourceA 0

# The screen shadow mask: every pixel's position, rebuilt from the screen
# depth (the depth pass's colour copy) through the camera's projection,
# looked up in its cascade's band of the shadow atlas; the lit share
# multiplies what the mask holds (word 6 source blend 1 zero, 7
# destination blend 3 source colour), so a cloud shadow under it stays.
# The overlay's quad lies just past the shadows' reach and tests depth
# (word 10, word 12 5 greater; no depth write): pixels behind it, which
# the overlay would leave as they are, run no shader.
sampler g_samScreenDepth 3 3 3 0 1 1 0 0 0 1 0
sampler g_samShadowMapAtlas 3 3 3 0 1 1 0 0 0 1 0
parameter g_samScreenDepth texture 1
parameter g_samShadowMapAtlas texture 1
parameter g_mViewToProject float 4
parameter g_mViewToShadowTexture0 float 4
parameter g_mViewToShadowTexture1 float 4
parameter g_mViewToShadowTexture2 float 4
parameter g_vShadowFarDist float 1
parameter g_vShadowFade float 1
parameter g_fShadowMapStrength float 1
parameter g_vShadowColor float 1

# The sample effects compose every cascade in the overlay pass, so the
# stencil pass before it writes nothing (word 9: no colour).
technique ImageShadowGenerateStencil
vertex ImageFullScreen.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
pixel ImageClear.frag
state 1 1
state 9 0
state 10 0
state 11 0
pconst g_vImageClearColor 0

technique ImageShadowOverlay
vertex ImageShadowOverlay.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
vconst g_mViewToProject 2
vconst g_vShadowFarDist 6
pixel ImageShadowOverlay.frag
state 1 1
state 10 1
state 11 0
state 12 5
state 3 1
state 6 1
state 7 3
pconst g_mViewToProject 0
pconst g_mViewToShadowTexture0 4
pconst g_mViewToShadowTexture1 8
pconst g_mViewToShadowTexture2 12
pconst g_vShadowFarDist 16
pconst g_vShadowFade 17
pconst g_fShadowMapStrength 18
pconst g_vShadowColor 19
texture g_samScreenDepth 0
texture g_samShadowMapAtlas 1

# The wide form filters over a box three texels wide instead of two.
technique ImageShadowOverlayWide
vertex ImageShadowOverlay.vert
vconst g_vDestPixelRect 0
vconst g_vDestPixelToTexel 1
vconst g_mViewToProject 2
vconst g_vShadowFarDist 6
pixel ImageShadowOverlay.frag
define KW_SHADOW_WIDTH 3
state 1 1
state 10 1
state 11 0
state 12 5
state 3 1
state 6 1
state 7 3
pconst g_mViewToProject 0
pconst g_mViewToShadowTexture0 4
pconst g_mViewToShadowTexture1 8
pconst g_mViewToShadowTexture2 12
pconst g_vShadowFarDist 16
pconst g_vShadowFade 17
pconst g_fShadowMapStrength 18
pconst g_vShadowColor 19
texture g_samScreenDepth 0
texture g_samShadowMapAtlas 1
