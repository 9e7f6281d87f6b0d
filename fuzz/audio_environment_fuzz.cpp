// libFuzzer target: the audio environment reader over arbitrary text:
// positional and keyed background lists, the null value, names, lists of
// names and music references. The first byte picks the place: even, an
// empty place (the reader makes the record, or none for the null value);
// odd, a place already holding a record, which must be filled and kept.
// The text is also compiled and, when that succeeds, applied to a record.
// What loads must write; its text must read back, and from then on writing
// and reading change nothing, but for the empty names at the end of the
// sound-group list: the list text writes an empty name as nothing, and the
// reader takes a comma before "]" as the list's end, so each round loses
// one of them (the group loader skips empty names anyway).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/compiled_attributes.h"
#include "world/climate/audio_environment.h"

namespace {

void AudioEnvFuzzQuiet(void*, int, int, const char*) {}

std::string AudioEnvFuzzWrite(const AudioEnvironment* environment) {
  TextOutputDataStream out;
  WriteAudioEnvironmentText(environment, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

AudioEnvironment* AudioEnvFuzzRead(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  ReadAudioEnvironmentText(&object, in);
  AudioEnvironment* environment = static_cast<AudioEnvironment*>(object);
  if (environment != nullptr) {
    Array<Name>& groups = environment->SoundGroups;
    while (groups.Count() > 0 && groups[groups.Count() - 1].IsEmpty()) groups.PopBack();
  }
  return environment;
}

void AudioEnvFuzzFree(AudioEnvironment* environment) {
  if (environment == nullptr) return;
  environment->~AudioEnvironment();
  MemFree(environment);
}

void AudioEnvFuzzCompile(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  if (!record.Compile(in, TypeIdentityOf<AudioEnvironment>(), nullptr)) return;
  AudioEnvironment target;
  record.Apply(&target, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&AudioEnvFuzzQuiet, nullptr);
    RegisterAudioEnvironmentType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const bool held = (data[0] & 1) != 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  AudioEnvFuzzCompile(text);

  if (held) {
    AudioEnvironment record;
    void* place = &record;
    TextInputDataStream in(text.c_str(), text.size());
    ReadAudioEnvironmentText(&place, in);
    if (place != &record) std::abort();
    AudioEnvFuzzWrite(&record);
    return 0;
  }

  AudioEnvironment* loaded = AudioEnvFuzzRead(text);
  if (loaded == nullptr) return 0;
  const std::string first = AudioEnvFuzzWrite(loaded);
  AudioEnvironment* again = AudioEnvFuzzRead(first);
  if (again == nullptr) std::abort();
  const std::string second = AudioEnvFuzzWrite(again);
  AudioEnvironment* third = AudioEnvFuzzRead(second);
  if (third == nullptr) std::abort();
  if (AudioEnvFuzzWrite(third) != second) std::abort();
  AudioEnvFuzzFree(third);
  AudioEnvFuzzFree(again);
  AudioEnvFuzzFree(loaded);
  return 0;
}
