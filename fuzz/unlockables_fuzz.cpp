// libFuzzer target: arbitrary text read as a "GameUnlocks" resource.
//
// The text (up to its first zero byte) is read through the type's text
// reader; what loads is written, read back from what was written and
// written again, and the second object must hold as many events as the
// first. The same text is compiled as a GameUnlocks attribute block and,
// when it compiles, applied to a new object, over the loaded one (a full
// table) and over one with a few slots; each result is written and read
// back. Nothing may crash, leak, free an event twice or read past the
// text. Texts nested deeper than 256 structures are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "game/interaction/unlockables.h"
#include "object/reflection/compiled_attributes.h"

namespace {

void UnlockablesFuzzQuiet(void*, int, int, const char*) {}

std::string Written(const GameUnlocks* unlocks) {
  TextOutputDataStream out;
  WriteGameUnlocksText(unlocks, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

GameUnlocks* Read(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  ReadGameUnlocksText(&object, in);
  return static_cast<GameUnlocks*>(object);
}

// Writes the object, reads that back and checks the event count survived.
void RoundTrip(const GameUnlocks* unlocks) {
  GameUnlocks* again = Read(Written(unlocks));
  if (again == nullptr || again->Events.Count() != unlocks->Events.Count()) std::abort();
  FreeGameUnlocks(again);
}

void FuzzCompiled(const std::string& text, GameUnlocks* loaded) {
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  if (!record.Compile(in, TypeIdentityOf<GameUnlocks>(), nullptr)) return;
  GameUnlocks* fresh = CreateGameUnlocks();
  if (fresh == nullptr) return;
  record.Apply(fresh, nullptr);
  RoundTrip(fresh);
  if (loaded != nullptr) {
    record.Apply(loaded, nullptr);
    RoundTrip(loaded);
  }
  GameUnlocks* small = Read("GameUnlocks{Events={kULE_Event001=;kULE_Event002=UnlockableEvent{Rewards=[];};};}");
  if (small != nullptr) {
    record.Apply(small, nullptr);
    RoundTrip(small);
    FreeGameUnlocks(small);
  }
  record.Apply(fresh, nullptr);  // the same table twice: the first events go
  RoundTrip(fresh);
  FreeGameUnlocks(fresh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&UnlockablesFuzzQuiet, nullptr);
    RegisterGameUnlocksType();
    return true;
  }();
  (void)started;
  if (size > (1u << 16)) return 0;
  const std::string text = FuzzTextOf(data, size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  GameUnlocks* loaded = Read(text);
  if (loaded != nullptr) RoundTrip(loaded);
  FuzzCompiled(text, loaded);
  if (loaded != nullptr) FreeGameUnlocks(loaded);
  return 0;
}
