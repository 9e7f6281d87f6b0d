// libFuzzer target: arbitrary text read as an Effect with every event kind
// registered, written back and read again. The second read must hold the
// same events in the same order (the stored timeline is never sorted a
// second time), with the same start times bit for bit (non-finite ones
// included), and writing it must give the same text. Elements that are no
// events and unknown classes are reported and skipped; nothing may crash,
// leak or read past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "effects/effect.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/rtti_object.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void EffectTimelineFuzzQuiet(void*, int, int, const char*) {}

Effect* EffectTimelineFuzzRead(const RsTypeDescriptor* type, const char* text, size_t size) {
  TextInputDataStream in(text, size);
  void* object = nullptr;
  type->ReadText(&object, in);
  return static_cast<Effect*>(object);
}

std::string EffectTimelineFuzzWrite(const RsTypeDescriptor* type, Effect* effect) {
  TextOutputDataStream out;
  type->WriteText(effect, out);
  return std::string(out.GetText());
}

u32 BitsOf(f32 value) {
  u32 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::AddListener(&EffectTimelineFuzzQuiet, nullptr);
    RegisterEffectType();
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  const RsTypeDescriptor* type = RsTypeOf<Effect>::Descriptor();
  Effect* first = EffectTimelineFuzzRead(type, text.c_str(), text.size());
  if (first == nullptr) return 0;
  const std::string written = EffectTimelineFuzzWrite(type, first);
  Effect* second = EffectTimelineFuzzRead(type, written.c_str(), written.size());
  if (second == nullptr) std::abort();
  const Array<Event*>& a = first->Timeline;
  const Array<Event*>& b = second->Timeline;
  if (a.Count() != b.Count()) std::abort();
  for (u32 i = 0; i < a.Count(); ++i) {
    if ((a[i] == nullptr) != (b[i] == nullptr)) std::abort();
    if (a[i] == nullptr) continue;
    if (a[i]->GetType() != b[i]->GetType() || BitsOf(a[i]->StartTime) != BitsOf(b[i]->StartTime)) std::abort();
  }
  if (EffectTimelineFuzzWrite(type, second) != written) std::abort();
  type->Manager->DestroyObject(type, first);
  type->Manager->DestroyObject(type, second);
  return 0;
}
