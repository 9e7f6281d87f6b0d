// The picture: the last frame the device presented, read back before the
// worlds go and written as "Lanternvale.png" (RGBA, top row first) into the
// write folder, so that a person can look at what the run drew; then the
// frames the device presented and their rate.
#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "core/log/log.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "resource/files/file_roots.h"

namespace {

constexpr const char* kPictureName = "Lanternvale.png";

class FramePictureTourStep : public TourStep {
public:
  const char* GetName() const override { return "picture"; }
  void OnFinishing(TourContext& context) override {
    GraphicsManager* graphics = GraphicsManager::Get();
    gfx::Device* device = graphics != nullptr ? graphics->GetGfxDevice() : nullptr;
    const char* root = GetFileRoot(kFileRoot_Write);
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
    std::fprintf(context.out, "Graphics: %llu frames presented, %.1f fps, %.2f ms per frame\n",
                 static_cast<unsigned long long>(graphics->frameCount), graphics->framesPerSecond,
                 graphics->msPerFrame);
  }
};

}  // namespace

TourStep* MakeFramePictureTourStep() { return new FramePictureTourStep; }
