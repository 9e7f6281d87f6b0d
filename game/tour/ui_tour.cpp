// The interface's sample movie: for the run's last second the round adds
// "UI/Flash/Sample/Sample" on the render layer, so that the frames the
// render thread draws show it over the scene (the last one is the picture
// the frame step writes): a banner in the top left corner with the game's
// name, a line code the translator turns into the player's line, and the
// accept prompt with the picture of the key the accept button stands for.
// At exit it prints what the banner showed and whether it was drawn, then
// takes the movie away. In the same second it queues a message box titled
// with the game's name, which the front end shows in the message box movie
// in the middle of the frame; after the picture is taken the box is
// answered, and the round prints how many boxes the movie showed and how
// many were closed. A run without a frame limit has no last second known
// in advance and shows neither.
#include <cstdio>

#include "core/log/log.h"
#include "core/text/name.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "ui/localisation/system_line_codes.h"
#include "ui/screens/message_box_queue.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_translator.h"

namespace {

constexpr const char* kSampleMovie = "UI/Flash/Sample/Sample";
// The banner's texts as the movie names them: the title's line code, the
// prompt's line code and the button its markup names.
constexpr const char* kTitleLine = "SYST000TEXT";
constexpr const char* kPromptLine = "SYST007TEXT";
constexpr const char* kAcceptButton = "BUTTON_A";
// The run's last second, in frames before its end.
constexpr u32 kBannerFrames = 30;
// The render layer: advanced and drawn by the frame's overlay step.
constexpr s32 kRenderLayer = 2;

class UiTourStep : public TourStep {
public:
  const char* GetName() const override { return "ui"; }

  void OnFrame(TourContext& context) override {
    const u32 limit = context.app.GetFrameLimit();
    if (m_tried || limit == 0 || context.app.GetFramesRun() + kBannerFrames < limit) return;
    m_tried = true;
    AddBanner();
    m_boxTicket = QueueMessageBox(SystemLineCodeText(kLC_GameName), SystemLineCodeText(kLC_SaveSubtitle), 1,
                                  &OnBoxClosed, reinterpret_cast<uintptr_t>(this));
  }

  void OnFinishing(TourContext& context) override {
    FlashMovieManager* ui = FlashMovieManager::Get();
    if (!m_tried) return;
    ReportBox(context);
    if (m_movie == nullptr || ui == nullptr) {
      std::fprintf(context.out, "UI sample: %s not shown\n", kSampleMovie);
      return;
    }
    bool drawn = false;
    {
      FlashLockHold hold;
      drawn = m_movie->kit.advancedOnce;
    }
    char icon[64];
    ButtonIconName(kAcceptButton, icon);
    std::fprintf(context.out,
                 "UI sample: %s on layer %d for the last %u frames, %s: title \"%s\", prompt \"%s\" after the "
                 "accept key's picture %s\n",
                 kSampleMovie, kRenderLayer, kBannerFrames, drawn ? "drawn over the scene" : "never drawn",
                 uikit::Utf16ToUtf8(ExpandedLineText(kTitleLine)).c_str(),
                 uikit::Utf16ToUtf8(ExpandedLineText(kPromptLine)).c_str(), icon);
    m_movie->activeRequested = false;
    ui->RemoveMovie(&m_movie, true);
    m_movie = nullptr;
  }

private:
  static void OnBoxClosed(s32 result, uintptr_t self) { reinterpret_cast<UiTourStep*>(self)->m_boxAnswer = result; }

  // The picture is taken: the box is answered as the player would, and
  // the next front-end step takes its movie away.
  void ReportBox(TourContext& context) {
    MessageBoxScreen& screen = GetMessageBoxScreen();
    const bool up = screen.GetMovie() != nullptr && IsLastQueuedMessageBox(m_boxTicket);
    if (IsLastQueuedMessageBox(m_boxTicket)) MessageBoxQueue::Get().Close(1);
    screen.Update();
    std::fprintf(context.out,
                 "UI message box: \"%s\" %s in %s; %u boxes shown, %u closed, the last answered %d, %s\n",
                 SystemLineCodeText(kLC_GameName), up ? "shown" : "not shown", MessageBoxScreen::kMovie,
                 screen.GetShownCount(), MessageBoxQueue::Get().GetClosedCount(), m_boxAnswer,
                 screen.GetMovie() == nullptr ? "movie taken away" : "movie still up");
  }

  void AddBanner() {
    FlashMovieManager* ui = FlashMovieManager::Get();
    if (ui == nullptr) return;
    FlashMovie* movie = ui->LoadMovie(kSampleMovie);
    if (movie != nullptr && movie->IsDetached()) {
      Log::Print(kLOGCHAN_2, kLOG_Warning, "ui: %s is not in the data", kSampleMovie);
      ui->RemoveMovie(&movie, true);
      return;
    }
    // Over the whole target; the stage is the frame's shape, the banner
    // its corner.
    movie = ui->AddMovie(movie, 0);
    if (movie == nullptr) {
      Log::Print(kLOGCHAN_2, kLOG_Warning, "ui: %s does not play", kSampleMovie);
      return;
    }
    FlashLockHold hold;
    movie->SetTransparentBackground(true);
    movie->layer = kRenderLayer;
    m_movie = movie;
  }

  FlashMovie* m_movie = nullptr;
  bool m_tried = false;
  s32 m_boxTicket = 0;
  s32 m_boxAnswer = 0;
};

}  // namespace

TourStep* MakeUiTourStep() { return new UiTourStep; }
