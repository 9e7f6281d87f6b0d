// The UI kit's text on a screen of 40 text fields, with the glyph atlas
// warm (every glyph already rasterised): a display of the screen (each
// field's text fetched and translated, its layout and placed quads kept
// from the last display while its text, fonts, pictures and place are
// unchanged, its quads handed to the renderer), against handing the same quads to the same renderer
// from an array computed once. The renderer copies the vertices it is
// given, as a device renderer fills its vertex buffer. The aim is within
// 3x. A third run lays all 40 texts out afresh every time (a screen whose
// every text changes each frame), for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/kit_internal.h"
#include "platform/uikit/uikit.h"

namespace {

// Stands in for the device in all three runs. Vertices of one display pile up in a single buffer
// across its draw calls, and texture work is forwarded, so the text code gets real textures to put
// its glyphs in.
class CopyingRenderer : public uikit::Renderer {
 public:
  struct Call {
    // Borrowed from the display that was recorded. The replay only hands it back to DrawTriangles,
    // which does not dereference it.
    const uikit::Texture* texture;
    std::vector<uikit::Vertex> vertices;
  };
  std::vector<uikit::Vertex> buffer;
  std::vector<Call> recorded;
  // On only while Screen's constructor makes its second display, so the timed displays do not pay
  // for this extra copy.
  bool record = false;

  // Clearing keeps the vector's capacity, so once one display has grown the buffer, later ones of
  // the same size copy without allocating. Without it the buffer would grow with every iteration.
  void BeginDisplay(const uikit::DisplayParams&) override { buffer.clear(); }
  void DrawTriangles(const uikit::Texture* texture, const uikit::Vertex* v, int count, uikit::BlendMode,
                     const uikit::ScissorRect*) override {
    buffer.insert(buffer.end(), v, v + count);
    if (record) recorded.push_back(Call{texture, std::vector<uikit::Vertex>(v, v + count)});
  }
  void EndDisplay() override {}
  std::shared_ptr<uikit::Texture> CreateTexture(uikit::TextureFormat format, int width, int height,
                                                const uint8_t* pixels) override {
    return cpu_->CreateTexture(format, width, height, pixels);
  }
  bool UpdateTexture(uikit::Texture& t, int x, int y, int w, int h, const uint8_t* p) override {
    return cpu_->UpdateTexture(t, x, y, w, h, p);
  }
  std::shared_ptr<uikit::Texture> WrapTexture(void* d, int w, int h) override { return cpu_->WrapTexture(d, w, h); }
  void ReleaseTexture(uikit::Texture& t) override { cpu_->ReleaseTexture(t); }

 private:
  // Every texture call goes to this one renderer, so the textures it is asked to update or release
  // are ones it made or wrapped itself.
  std::shared_ptr<uikit::CpuRenderer> cpu_ = uikit::MakeCpuRenderer();
};

class OneFile : public uikit::FileOpener {
 public:
  std::vector<uint8_t> font;
  // Answers one exact path; any other gets null.
  std::unique_ptr<uikit::File> OpenFile(const char* path) override {
    return std::string(path) == "Sans.ttf" ? uikit::MakeMemoryFile(font) : nullptr;
  }
};

// Writes the movie as text, one line for the stage and one per field. The texts go between single
// quotes unescaped, so an entry with an apostrophe would break its line.
std::string ScreenMovie() {
  static const char* kTexts[] = {"Continue", "New Journey", "Load a saved lantern", "Options", "Credits",
                                 "The river keeps its count while the lantern swings over the vale.",
                                 "Vessa 12/40", "Gold 1,250", "Press Enter to choose", "Back"};
  std::string movie = "Stage{width = 1280, height = 720}\n";
  for (int i = 0; i < 40; ++i) {
    char line[512];
    // Four columns 310 apart, rows 70 apart. Field 5 lands at x = 330, y = 80 with size 22,
    // wrapped, showing the long sentence; the last, field 39, starts at 950, 640 and so ends at
    // 1250, 700, inside the stage.
    std::snprintf(line, sizeof line,
                  "Text{x = %d, y = %d, width = 300, height = 60, font = 'Sans', size = %d, wordWrap = %s, "
                  "text = '%s'}\n",
                  20 + (i % 4) * 310, 10 + (i / 4) * 70, 14 + (i % 3) * 4, i % 5 == 0 ? "true" : "false",
                  kTexts[i % 10]);
    movie += line;
  }
  return movie;
}

// The order of the members matters: loader is initialised from opener, and as members are
// destroyed in reverse, the view goes before the loader, fonts and renderer declared above it.
struct Screen {
  std::shared_ptr<OneFile> opener = std::make_shared<OneFile>();
  std::shared_ptr<CopyingRenderer> renderer = std::make_shared<CopyingRenderer>();
  std::shared_ptr<uikit::FontLibrary> fonts = std::make_shared<uikit::FontLibrary>();
  uikit::Loader loader{opener};
  std::shared_ptr<uikit::MovieView> view;

  Screen() {
    std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
    fonts->AddFont("Sans", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    loader.SetRenderer(renderer);
    loader.SetFontLibrary(fonts);
    const std::string movie = ScreenMovie();
    auto def = loader.CreateMovieFromBytes("UI/screen.gfx", std::vector<uint8_t>(movie.begin(), movie.end()));
    // A movie that fails to load leaves view null; each benchmark tests for that and ends with an
    // error.
    if (def != nullptr) view = def->CreateInstance();
    if (view != nullptr) {
      view->Advance(0);
      view->Display();  // warms the atlas
      // Recording waits for the second display, so the kept calls come from a warm atlas, like
      // those of the timed displays.
      renderer->record = true;
      view->Display();
      renderer->record = false;
    }
  }
};

void BM_ScreenTextLayoutAndDraw(benchmark::State& state) {
  Screen screen;
  if (screen.view == nullptr) {
    state.SkipWithError("the screen movie did not load");
    return;
  }
  // The screen is built and warmed before this loop, and nothing changes the view between
  // iterations.
  for (auto _ : state) {
    screen.view->Display();
    benchmark::DoNotOptimize(screen.renderer->buffer.data());
  }
  // The size after the last display, so it counts one display's vertices, to be compared with the
  // same counter of the precomputed run.
  state.counters["vertices"] = static_cast<double>(screen.renderer->buffer.size());
}
BENCHMARK(BM_ScreenTextLayoutAndDraw);

void BM_PrecomputedGlyphQuadsCopied(benchmark::State& state) {
  Screen screen;
  if (screen.view == nullptr) {
    state.SkipWithError("the screen movie did not load");
    return;
  }
  const uikit::DisplayParams params{1280, 720, 0, 0, 1280, 720, 0, 1.0f};
  for (auto _ : state) {
    screen.renderer->BeginDisplay(params);
    // Recording is off by now. Were it on, DrawTriangles would append to the very vector this loop
    // walks and invalidate its iterators.
    for (const auto& call : screen.renderer->recorded) {
      screen.renderer->DrawTriangles(call.texture, call.vertices.data(), static_cast<int>(call.vertices.size()),
                                     uikit::BlendMode::kAlpha, nullptr);
    }
    screen.renderer->EndDisplay();
    benchmark::DoNotOptimize(screen.renderer->buffer.data());
  }
  state.counters["vertices"] = static_cast<double>(screen.renderer->buffer.size());
}
BENCHMARK(BM_PrecomputedGlyphQuadsCopied);

// Calls LayoutText directly and never displays the view; the screen only supplies the fonts and
// the renderer. Its counter is therefore in quads, not vertices.
void BM_ScreenTextRelaidOutEveryTime(benchmark::State& state) {
  Screen screen;
  if (screen.view == nullptr) {
    state.SkipWithError("the screen movie did not load");
    return;
  }
  // The same texts as in ScreenMovie, and the sizes and wrapping below follow the same formulas;
  // change them together or the runs stop describing the same screen.
  static const char* kTexts[] = {"Continue", "New Journey", "Load a saved lantern", "Options", "Credits",
                                 "The river keeps its count while the lantern swings over the vale.",
                                 "Vessa 12/40", "Gold 1,250", "Press Enter to choose", "Back"};
  std::vector<uikit::GlyphQuad> quads;
  uikit::TextFieldStyle style;
  style.font = "Sans";
  style.width = 300;
  for (auto _ : state) {
    // Once per pass over the 40 texts, keeping the capacity for the next pass.
    quads.clear();
    for (int i = 0; i < 40; ++i) {
      // Field 10, for example, gets size 18, wrapping and the text "Continue".
      style.size = static_cast<float>(14 + (i % 3) * 4);
      style.wordWrap = i % 5 == 0;
      uikit::LayoutText(screen.fonts.get(), nullptr, screen.renderer.get(), nullptr, kTexts[i % 10], style, &quads);
    }
    benchmark::DoNotOptimize(quads.data());
  }
  state.counters["quads"] = static_cast<double>(quads.size());
}
BENCHMARK(BM_ScreenTextRelaidOutEveryTime);

}  // namespace
