// The picture: the last frame the device presented, read back before the
// worlds go and written as "Lanternvale.png" (RGBA, top row first) into the
// write folder, so that a person can look at what the run drew; then the
// frames the device presented and their rate. At start it shows the
// textures the graphics manager loaded, the white one copied on the device
// into a scratch render target and read back, the default box drawn into
// that target under "RenderMesh", and the sample material and
// terrain material of the Base pack; at the end how many textures are live
// and waiting for their release.
#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "core/log/log.h"
#include "game/splash_sequence.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/files/file_roots.h"

namespace {

constexpr const char* kPictureName = "Lanternvale.png";
constexpr const char* kMaterialName = "Renderer/Materials/LanternGlass";
constexpr const char* kTerrainName = "Renderer/Materials/SuburbsLawn";

class FramePictureTourStep : public TourStep {
public:
  const char* GetName() const override { return "picture"; }
  void OnStarted(TourContext& context) override {
    GraphicsManager* graphics = GraphicsManager::Get();
    if (graphics == nullptr) return;
    // The render thread owns the device: the copies and loads below take it.
    SceneDeviceHold hold;
    for (u32 i = 0; i < 5; ++i) {
      const Texture* texture = graphics->GetDefaultTexture(i);
      if (texture == nullptr) continue;
      std::fprintf(context.out, "Texture %s: %s %ux%u, %u mips, %u bytes\n", TextureNameOf(texture->handle),
                   TextureFormatName(texture->format), u32(texture->width), u32(texture->height),
                   u32(texture->mips), texture->GetMemorySize());
    }
    ShowSplashLogos(context, *graphics);
    ShowScratchCopy(context, *graphics);
    ShowBoxDraw(context, *graphics);
    RsRef<Material> material(ResolveResourceIdLocked(kMaterialName, MaterialTypeDescriptor()));
    if (const Material* loaded = material.Get()) {
      const Texture* diffuse = loaded->textures[kMTEX_Diffuse].Get();
      std::fprintf(context.out,
                   "Material %s: shader %s class %u, flags 0x%04x, passes 0x%03x/0x%03x, texture slots 0x%03x, "
                   "specular power %.3f level %.3f, stencil group %u, diffuse %s\n",
                   kMaterialName, loaded->GetShaderName().CStr(), u32(loaded->shaderClass), u32(loaded->flags),
                   loaded->passMask, loaded->passMaskAlpha, loaded->textureSlotMask, loaded->specularPower,
                   loaded->specularLevel, loaded->GetStencilGroup(false),
                   diffuse != nullptr ? TextureFormatName(diffuse->format) : "none");
    }
    material.Unload();
    RsRef<TerrainMaterial> terrain(ResolveResourceIdLocked(kTerrainName, TerrainMaterialTypeDescriptor()));
    if (const TerrainMaterial* loaded = terrain.Get()) {
      std::fprintf(context.out,
                   "Terrain material %s: physics material %d, specular power %.3f level %.3f index %d, "
                   "environment map %u\n",
                   kTerrainName, s32(loaded->physicsMaterial), loaded->specularPower, loaded->specularLevel,
                   loaded->specularLevelIndex, u32(loaded->hasEnvironmentMap));
    }
    terrain.Unload();
  }
  void OnFinishing(TourContext& context) override {
    SceneDeviceHold hold;
    GraphicsManager* graphics = GraphicsManager::Get();
    gfx::Device* device = graphics != nullptr ? graphics->GetGfxDevice() : nullptr;
    const char* root = GetFileRoot(kFileRoot_Write);
    if (graphics != nullptr && graphics->GetTextureRegistry() != nullptr)
      std::fprintf(context.out, "Textures: %u live, %u waiting for release\n",
                   graphics->GetTextureRegistry()->LiveCount(), graphics->GetTextureRegistry()->PendingCount());
    if (device == nullptr || root == nullptr) return;
    const s32 width = graphics->GetBackBufferWidth();
    const s32 height = graphics->GetBackBufferHeight();
    if (width <= 0 || height <= 0) return;
    std::vector<u8> pixels(size_t(width) * size_t(height) * 4);
    if (device->ReadPresentedFrame(pixels.data(), u32(width), u32(height)) != gfx::kOK) {
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: the last frame could not be read back", kPictureName);
      return;
    }
    // Written beside its place and renamed over it, so that a reader never
    // sees half a picture.
    const std::string path = std::string(root) + "/" + kPictureName;
    const std::string partial = path + ".tmp";
    if (stbi_write_png(partial.c_str(), width, height, 4, pixels.data(), width * 4) == 0 ||
        std::rename(partial.c_str(), path.c_str()) != 0) {
      std::remove(partial.c_str());
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: the picture could not be written", path.c_str());
      return;
    }
    std::fprintf(context.out, "Picture of the last frame (%dx%d): %s\n", width, height, path.c_str());
    // The whole run's rate: frames presented per second of wall time from
    // the first presented frame to the last (not the last second's sample).
    std::fprintf(context.out, "Graphics: %llu frames presented, %.1f fps, %.2f ms per frame\n",
                 static_cast<unsigned long long>(graphics->frameCount), graphics->GetPresentedFramesPerSecond(),
                 graphics->GetPresentedMsPerFrame());
  }

private:
  // The start-up splash's logos: their size and the u range of each that
  // the splash drew on this back buffer.
  static void ShowSplashLogos(TourContext& context, GraphicsManager& graphics) {
    const f32 width = f32(graphics.GetBackBufferWidth()), height = f32(graphics.GetBackBufferHeight());
    for (const char* name : {"UI/Textures/PublisherLogo", "UI/Textures/KWlogo_LVHD"}) {
      RsRef<Texture> logo(ResolveResourceIdLocked(name, TextureTypeDescriptor()));
      if (const Texture* loaded = logo.Get()) {
        const f32 inset = SplashUInset(f32(loaded->width), f32(loaded->height), width, height);
        std::fprintf(context.out, "Splash logo %s: %ux%u, u %.3f to %.3f\n", name, u32(loaded->width),
                     u32(loaded->height), inset, 1.0f - inset);
      } else {
        std::fprintf(context.out, "Splash logo %s: not loaded\n", name);
      }
      logo.Unload();
    }
  }

  // White copied into the scratch target of its size (a framebuffer blit
  // on OpenGL) and its first texel read back from the device.
  static void ShowScratchCopy(TourContext& context, GraphicsManager& graphics) {
    Texture* white = graphics.GetDefaultTexture(0);
    Texture* scratch = white != nullptr ? graphics.GetScratchTarget(white, 0) : nullptr;
    auto* target = scratch != nullptr ? dynamic_cast<gfx::Texture9*>(scratch->DeviceSurface()) : nullptr;
    if (target == nullptr) return;
    std::vector<u8> texels(target->LevelSize(0));
    if (!CopySurface(scratch, white) || texels.size() < 4 ||
        target->Download(0, 0, texels.data(), u32(texels.size())) != gfx::kOK)
      return;
    std::fprintf(context.out, "Scratch target %ux%u: White copied on the device, first texel %u %u %u %u\n",
                 u32(scratch->width), u32(scratch->height), texels[0], texels[1], texels[2], texels[3]);
  }
  // The default box drawn white under "RenderMesh" into that scratch
  // target, seen by an identity camera (moved into the depth range): the
  // middle quarter of the target is lit.
  static void ShowBoxDraw(TourContext& context, GraphicsManager& graphics) {
    SceneGraph* scene = SceneGraph::Get();
    RenderContext* draw = scene != nullptr ? scene->GetRenderContext() : nullptr;
    Texture* white = graphics.GetDefaultTexture(0);
    Texture* scratch = white != nullptr ? graphics.GetScratchTarget(white, 0) : nullptr;
    const Mesh* box = graphics.GetDefaultModel(0);
    auto* target = scratch != nullptr ? dynamic_cast<gfx::Texture9*>(scratch->DeviceSurface()) : nullptr;
    if (draw == nullptr || target == nullptr || box == nullptr) return;
    const f32 black[4] = {0, 0, 0, 1}, one[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0}, opaque[4] = {1, 1, 0.5f, 0};
    draw->SetRenderTarget(scratch, nullptr, false);
    draw->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
    draw->DrawFullscreenPass(white, scratch, "ImageClear", nullptr, nullptr, nullptr);
    draw->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
    draw->SetShaderTexture(GetShaderVar(kSV_g_samAlbedo), white);
    draw->SetShaderVec4(GetShaderVar(kSV_g_vDiffuseColor), one);
    draw->SetShaderVec4(GetShaderVar(kSV_g_vSkyLightDiffuseColor), one);
    draw->SetShaderVec4(GetShaderVar(kSV_g_vSunLightDiffuseColor), none);
    draw->SetShaderVec4Mirrored(GetShaderVar(kSV_g_vTransparencyFloats), opaque);
    mat4 world = mat4::Identity();
    world.m[2][2] = 0.5f;
    world.m[3][2] = 0.5f;
    draw->DrawMeshWithTechnique(*box, "RenderMesh", world, true, false, false, 1);
    std::vector<u8> texels(target->LevelSize(0));
    if (target->Download(0, 0, texels.data(), u32(texels.size())) != gfx::kOK) return;
    u32 lit = 0;
    for (size_t i = 0; i + 3 < texels.size(); i += 4) lit += texels[i] > 128 && texels[i + 1] > 128 ? 1 : 0;
    std::fprintf(context.out, "Mesh Renderer/Model/Box.dae drawn white under RenderMesh: %u of %u pixels of %ux%u\n",
                 lit, u32(texels.size() / 4), u32(scratch->width), u32(scratch->height));
  }
  static const char* TextureNameOf(s32 handle) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const RsRef<Texture> ref(handle);
    const char* name = table != nullptr && ref.IsValid() ? table->GetResourceName(ref.Row()) : nullptr;
    return name != nullptr ? name : "?";
  }
};

}  // namespace

TourStep* MakeFramePictureTourStep() { return new FramePictureTourStep; }
