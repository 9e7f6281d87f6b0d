#pragma once
// The material and light constants the GL tests draw "RenderMesh" boxes
// with, in grey levels: the albedo texture, the diffuse colour, the sky and
// sun lights and the transparency (sent as (transparency, 1, 0.5, 0)).
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"

inline void SetGreyMeshLighting(RenderContext& context, const Texture* albedo, f32 diffuse, f32 sky, f32 sun,
                                f32 transparency = 1.0f) {
  const f32 diffuseColour[4] = {diffuse, diffuse, diffuse, 1}, skyColour[4] = {sky, sky, sky, 1},
            sunColour[4] = {sun, sun, sun, 1}, transparencies[4] = {transparency, 1, 0.5f, 0};
  context.SetShaderTexture(GetShaderVar(kSV_g_samAlbedo), albedo);
  context.SetShaderVec4(GetShaderVar(kSV_g_vDiffuseColor), diffuseColour);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyLightDiffuseColor), skyColour);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSunLightDiffuseColor), sunColour);
  context.SetShaderVec4Mirrored(GetShaderVar(kSV_g_vTransparencyFloats), transparencies);
}
