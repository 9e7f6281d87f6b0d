// Interface fonts and key icons: once the resources are ready, one line of
// the log says which font set the UI kit's set-up applied and how its
// aliases map ("ui: fonts EnglishFonts: $Fancy -> Schreibweise, ..."), and
// one line names the images the key-icon movie exports, loaded through the
// kit as the prompts will load it. At the end the log lists the movies the
// interface holds on each layer.
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/string.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_resources.h"
#include "ui/flash/flash_movie_manager.h"

namespace {

class UiFontsTourStep : public TourStep {
public:
  const char* GetName() const override { return "ui fonts"; }

  void OnResourcesReady(TourContext&) override {
    FlashMovieManager* ui = FlashMovieManager::Get();
    if (ui == nullptr || !ui->IsKitInitialised()) return;
    FlashKitState& kit = ui->GetKit();
    const String line = DescribeFontConfiguration(kit.fonts);
    Log::PrintText(kLOGCHAN_2, kLOG_Info, line.CStr());

    const DUIMovie* keys = FetchDUIMovie(GetDUIMovieRef(kKeyIconMovie));
    if (keys == nullptr || kit.loader == nullptr) return;
    std::shared_ptr<uikit::MovieDef> movie = kit.loader->CreateMovie(keys->FlashFile.Text());
    if (movie == nullptr) {
      Log::Print(kLOGCHAN_2, kLOG_Warning, "ui: %s does not load", kKeyIconMovie);
      return;
    }
    std::string images;
    u32 count = 0;
    for (const std::string& name : movie->ExportNames()) {
      const uikit::ExportedResource* exported = movie->GetExport(name);
      if (exported == nullptr || exported->image == nullptr || exported->image->texture == nullptr) continue;
      images += (count++ == 0 ? "" : ", ") + name;
    }
    Log::Print(kLOGCHAN_2, kLOG_Info, "ui: key icons %s: %u images (%s)", kKeyIconMovie, count, images.c_str());
  }

  // What the interface still holds at the end, layer by layer.
  void OnFinishing(TourContext&) override {
    FlashMovieManager* ui = FlashMovieManager::Get();
    if (ui == nullptr) return;
    const std::string layers = ui->DescribeLayers();
    size_t start = 0;
    for (size_t end = layers.find('\n'); end != std::string::npos; start = end + 1, end = layers.find('\n', start))
      Log::Print(kLOGCHAN_2, kLOG_Info, "ui: movies on %s", layers.substr(start, end - start).c_str());
  }

private:
  static constexpr const char* kKeyIconMovie = "UI/Flash/PC_Keys/PC_Keys";
};

}  // namespace

TourStep* MakeUiFontsTourStep() { return new UiFontsTourStep; }
