// libFuzzer target: the cutscene records over arbitrary text. The first
// byte picks the record (even: a Cutscene, odd: a CutsceneClump), the rest
// is the text. A cutscene is read and prepared as a script's text is, then
// compiled and applied to a second record; the timeline of each is
// instantiated, primed, stepped and torn down. A clump table is read,
// compiled, applied and copied for a play. Nothing may crash, leak or read
// past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_clump.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/compiled_attributes.h"

namespace {

void CutsceneFuzzQuiet(void*, int, int, const char*) {}
void CutsceneFuzzNoSleep(u32) {}
void CutsceneFuzzNoService() {}

void CutsceneFuzzPlay(Cutscene* record) {
  if (record == nullptr || record->Timeline == nullptr) return;
  CutsceneManager::Create();
  {
    CutsceneHelpers::CurrentCutsceneScope current(record);
    CutsceneTimeline* play = CutsceneTimeline::Instantiate(*record->Timeline);
    if (play != nullptr) {
      play->BeginPreload();
      for (int step = 0; step < 8 && !play->IsFinished(); ++step) play->Update(0.5f);
      delete play;
    }
  }
  CutsceneManager::Destroy();
}

void CutsceneFuzzFree(Cutscene* record) {
  if (record == nullptr) return;
  record->~Cutscene();
  MemFree(record);
}

void CutsceneFuzzCutscene(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* slot = nullptr;
  ReadCutsceneText(&slot, in);
  Cutscene* read = static_cast<Cutscene*>(slot);
  Cutscene::PrepareLoaded(read);
  CutsceneFuzzPlay(read);
  CutsceneFuzzFree(read);

  TextInputDataStream again(text.c_str(), text.size());
  CompiledAttributes compiled;
  if (!compiled.Compile(again, TypeIdentityOf<Cutscene>(), nullptr)) return;
  Cutscene applied;
  compiled.Apply(&applied, nullptr);
  CutsceneFuzzPlay(&applied);
}

void CutsceneFuzzClump(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* slot = nullptr;
  ReadCutsceneClumpText(&slot, in);
  if (CutsceneClump* read = static_cast<CutsceneClump*>(slot)) {
    CutsceneClump* play = CutsceneClump::CopyForPlay(*read);
    CutsceneClump::Destroy(play);
    delete read;
  }
  TextInputDataStream again(text.c_str(), text.size());
  CompiledAttributes compiled;
  if (!compiled.Compile(again, TypeIdentityOf<CutsceneClump>(), nullptr)) return;
  CutsceneClump applied;
  compiled.Apply(&applied, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Log::AddListener(&CutsceneFuzzQuiet, nullptr);
    CutsceneTimeline::SetSleepFunction(&CutsceneFuzzNoSleep);
    CutsceneTimeline::SetServiceFunction(&CutsceneFuzzNoService);
    RegisterCutsceneType();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  if ((data[0] & 1) == 0)
    CutsceneFuzzCutscene(text);
  else
    CutsceneFuzzClump(text);
  return 0;
}
