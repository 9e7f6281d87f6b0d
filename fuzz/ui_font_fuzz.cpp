// libFuzzer target: the UI kit's text over an arbitrary font blob: the
// bytes loaded as a face, a text laid out in it (plain and HTML, wrapped)
// and rasterised into the atlas and onto the CPU picture. A blob that is
// no face draws nothing; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/uikit/kit_internal.h"
#include "platform/uikit/uikit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fonts = std::make_shared<uikit::FontLibrary>();
  fonts->AddFont("Face", std::vector<uint8_t>(data, data + size));
  auto renderer = uikit::MakeCpuRenderer();
  renderer->Clear(128, 64, 0xFF000000u);
  uikit::TextFieldStyle style;
  style.font = "Face";
  style.size = 16;
  style.width = 120;
  style.wordWrap = true;
  std::vector<uikit::GlyphQuad> quads;
  for (bool html : {false, true}) {
    style.html = html;
    quads.clear();
    uikit::LayoutText(fonts.get(), nullptr, renderer.get(), nullptr,
                      "AVAWa fi <b>bold</b> <i>\xc3\xa9t\xc3\xa9</i> &amp; \xe2\x82\xac\n42", style, &quads);
    std::vector<uikit::Vertex> v;
    for (const uikit::GlyphQuad& q : quads) {
      if (q.texture == nullptr) std::abort();
      v.insert(v.end(), {{q.x0, q.y0, q.u0, q.v0, q.color}, {q.x1, q.y0, q.u1, q.v0, q.color},
                         {q.x1, q.y1, q.u1, q.v1, q.color}});
      renderer->DrawTriangles(q.texture, v.data(), 3, uikit::BlendMode::kAlpha, nullptr);
      v.clear();
    }
  }
  return 0;
}
