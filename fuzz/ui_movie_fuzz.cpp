// libFuzzer target: the UI kit over an arbitrary movie file, under its
// sandbox and instruction budget: loaded, instanced, its frames advanced,
// events sent, variables set, its exports queried and drawn on the CPU. A
// movie may fail to load (one warning); nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/uikit.h"

namespace {

class NoFiles : public uikit::FileOpener {
 public:
  std::unique_ptr<uikit::File> OpenFile(const char*) override { return nullptr; }
};

class CountingLog : public uikit::Log {
 public:
  int warnings = 0;
  void Message(uikit::LogLevel level, std::string_view) override { warnings += level != uikit::LogLevel::kInfo; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto log = std::make_shared<CountingLog>();
  auto renderer = uikit::MakeCpuRenderer();
  uikit::Loader loader(std::make_shared<NoFiles>());
  loader.SetLog(log);
  loader.SetRenderer(renderer);
  loader.SetScriptBudget(20000);
  auto def = loader.CreateMovieFromBytes("UI/fuzz.gfx", std::vector<uint8_t>(data, data + size));
  if (def == nullptr) {
    if (log->warnings == 0) std::abort();  // a refusal always says why
    return 0;
  }
  const uikit::MovieInfo info = def->Info();
  if (info.width <= 0 || info.height <= 0 || info.frameCount < 1) std::abort();
  for (const std::string& name : def->ExportNames()) {
    uikit::ExportedResource* e = def->GetExport(name);
    if (e == nullptr) std::abort();
  }
  auto view = def->CreateInstance();
  if (view == nullptr) return 0;
  uikit::Viewport vp;
  vp.bufferWidth = vp.width = 64;
  vp.bufferHeight = vp.height = 48;
  view->SetViewport(vp);
  for (int i = 0; i < 6; ++i) {
    view->Advance(1.0f / 30);
    if (view->CurrentFrame() < 1 || view->CurrentFrame() > info.frameCount) std::abort();
  }
  uikit::KeyEvent key;
  key.code = 13;
  view->HandleEvent(key);
  uikit::MouseEvent mouse;
  mouse.kind = 2;
  view->HandleEvent(mouse);
  view->SetVariable("g_Navigator.stick_x", uikit::Value::Number(1));
  view->SetVariableArrayElement("list", 3, uikit::Value::Text("x"));
  view->GotoLabeledFrame("main");
  view->Display();
  return 0;
}
