// libFuzzer target: item and outfit resources read from arbitrary text
// through their types' descriptors. The first byte picks the type (even:
// InventoryItemResource, odd: Outfit), the rest is the text: kind names,
// tuples, name lists, nested UI records, weighted material tables, keyed
// class tables and accessory lists. Nothing may crash or read past the
// text. What loads must write; its text must read back, and from then on
// writing and reading change nothing.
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
#include "game/player/inventory/inventory_item_resource.h"
#include "game/player/outfit/outfit.h"
#include "game/script_enums.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void InventoryFuzzQuiet(void*, int, int, const char*) {}

std::string InventoryFuzzWrite(RsTypeDescriptor* type, const void* object) {
  TextOutputDataStream out;
  type->WriteText(object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

void* InventoryFuzzRead(RsTypeDescriptor* type, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  type->ReadText(&object, in);
  return object;
}

void InventoryFuzzFree(RsTypeDescriptor* type, void* object) {
  if (object != nullptr) type->Manager->DestroyObject(type, object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&InventoryFuzzQuiet, nullptr);
    RegisterInventoryItemType();
    RegisterScriptEnums();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  RsTypeDescriptor* type = (data[0] & 1) == 0 ? RsTypeOf<InventoryItemResource>::Descriptor()
                                              : RsTypeOf<Outfit>::Descriptor();
  const std::string text = FuzzTextAfterFirstByte(data, size);
  void* loaded = InventoryFuzzRead(type, text);
  if (loaded == nullptr) return 0;
  const std::string first = InventoryFuzzWrite(type, loaded);
  void* again = InventoryFuzzRead(type, first);
  if (again == nullptr) std::abort();
  const std::string second = InventoryFuzzWrite(type, again);
  void* third = InventoryFuzzRead(type, second);
  if (third == nullptr) std::abort();
  if (InventoryFuzzWrite(type, third) != second) std::abort();
  InventoryFuzzFree(type, third);
  InventoryFuzzFree(type, again);
  InventoryFuzzFree(type, loaded);
  return 0;
}
