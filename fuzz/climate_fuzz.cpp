// libFuzzer target: the climate and weather readers over arbitrary text.
// The first byte picks the record (even: a Climate block, odd: a Weather
// block), the rest is the text: times, keyed and positional per-type
// arrays, variation pairs, nested records and lists. Nothing may crash or
// read past the text. The text is also compiled and, when that succeeds,
// applied to a new record. What loads must write; its text must read back,
// and from then on writing and reading change nothing (the first write may
// still settle a time whose seconds round up to 60, or the reciprocal-kept
// values).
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
#include "render/environment/weather.h"
#include "world/climate/climate.h"

namespace {

void ClimateFuzzQuiet(void*, int, int, const char*) {}

using ClimateFuzzWriter = void (*)(const void*, OutputDataStream&);
using ClimateFuzzReader = void (*)(void**, InputDataStream&);

std::string ClimateFuzzWrite(ClimateFuzzWriter write, const void* object) {
  TextOutputDataStream out;
  write(object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

void* ClimateFuzzRead(ClimateFuzzReader read, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  read(&object, in);
  return object;
}

void ClimateFuzzFree(bool climate, void* object) {
  if (object == nullptr) return;
  if (climate)
    static_cast<Climate*>(object)->~Climate();
  else
    static_cast<Weather*>(object)->~Weather();
  MemFree(object);
}

void ClimateFuzzCompile(bool climate, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  const TypeIdentity* type = climate ? TypeIdentityOf<Climate>() : TypeIdentityOf<Weather>();
  if (!record.Compile(in, type, nullptr)) return;
  if (climate) {
    Climate target;
    record.Apply(&target, nullptr);
  } else {
    Weather target;
    record.Apply(&target, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&ClimateFuzzQuiet, nullptr);
    RegisterClimateType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const bool climate = (data[0] & 1) == 0;
  const ClimateFuzzReader read = climate ? &ReadClimateText : &ReadWeatherText;
  const ClimateFuzzWriter write = climate ? &WriteClimateText : &WriteWeatherText;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  ClimateFuzzCompile(climate, text);
  void* loaded = ClimateFuzzRead(read, text);
  if (loaded == nullptr) return 0;
  const std::string first = ClimateFuzzWrite(write, loaded);
  void* again = ClimateFuzzRead(read, first);
  if (again == nullptr) std::abort();
  const std::string second = ClimateFuzzWrite(write, again);
  void* third = ClimateFuzzRead(read, second);
  if (third == nullptr) std::abort();
  if (ClimateFuzzWrite(write, third) != second) std::abort();
  ClimateFuzzFree(climate, third);
  ClimateFuzzFree(climate, again);
  ClimateFuzzFree(climate, loaded);
  return 0;
}
