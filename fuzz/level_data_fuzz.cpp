// libFuzzer target: the level and tile data table readers over arbitrary
// text. The first byte picks the reader (even: a LevelData block, odd: a
// TileData block), the rest is the text. Nothing may crash or read past the
// text; what loads must write, and the written text must read back and
// write the same entries again. Hash tables write in slot order, which a
// re-read may change when keys collide, so the texts are compared as the
// same bytes in any order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/enum_kinds.h"
#include "world/level/level_data.h"
#include "world/tiles/tile_data.h"

namespace {

void LevelFuzzQuiet(void*, int, int, const char*) {}

using LevelFuzzWriter = void (*)(const void*, OutputDataStream&);
using LevelFuzzReader = void (*)(void**, InputDataStream&);

std::string LevelFuzzWrite(LevelFuzzWriter write, const void* object) {
  TextOutputDataStream out;
  write(object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

void* LevelFuzzRead(LevelFuzzReader read, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  read(&object, in);
  return object;
}

void LevelFuzzFree(bool level, void* object) {
  if (object == nullptr) return;
  if (level) {
    delete static_cast<LevelData*>(object);
  } else {
    static_cast<TileData*>(object)->~TileData();
    MemFree(object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&LevelFuzzQuiet, nullptr);
    RegisterLevelDataType();
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_None", kTTT_None);
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", kTTT_RecenterOrigin);
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const bool level = (data[0] & 1) == 0;
  const LevelFuzzReader read = level ? &ReadLevelDataText : &ReadTileDataText;
  const LevelFuzzWriter write = level ? &WriteLevelDataText : &WriteTileDataText;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  void* loaded = LevelFuzzRead(read, text);
  if (loaded == nullptr) return 0;
  const std::string first = LevelFuzzWrite(write, loaded);
  void* again = LevelFuzzRead(read, first);
  if (again == nullptr) std::abort();
  std::string second = LevelFuzzWrite(write, again);
  std::string sortedFirst = first;
  std::sort(sortedFirst.begin(), sortedFirst.end());
  std::sort(second.begin(), second.end());
  if (second != sortedFirst) std::abort();
  LevelFuzzFree(level, again);
  LevelFuzzFree(level, loaded);
  return 0;
}
