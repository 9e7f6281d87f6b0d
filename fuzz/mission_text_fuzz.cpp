// libFuzzer target: arbitrary attribute text read as a mission tree, a
// MissionData or a VividObjective. The first byte picks the reader (0: a
// Mission with nested children, 1: MissionData, 2: VividObjective), the
// rest is the text. Nothing may crash, leak or read past the text; what
// loaded is written, read again and written again, and the two writes
// must be the same text. Texts nested deeper than 256 structures are left out, as the
// save-text check leaves them out before a save is read.
// Also builds: game/mission app audio camera cutscene effects nav physics net ui render/scene render/device render/environment world anim
// fuzz-pkg-config: bullet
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
#include "game/mission/mission.h"
#include "game/mission/mission_data.h"
#include "game/mission/vivid_objective_type.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"

namespace {

void MissionFuzzQuiet(void*, int, int, const char*) {}

std::string Written(RTTIObject* object) {
  TextOutputDataStream out;
  WriteObjectText(out, object, 4);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

RTTIObject* ReadAs(const std::string& text, RTTIType* type) {
  TextInputDataStream in(text.c_str(), text.size());
  RTTIObject* object = nullptr;
  if (!ReadObjectOfType(in, object, type)) return nullptr;
  return object;
}

void FuzzObject(const std::string& text, RTTIType* type) {
  RTTIObject* loaded = ReadAs(text, type);
  if (loaded == nullptr) return;
  const std::string first = Written(loaded);
  RTTIObject* again = ReadAs(first, type);
  if (again == nullptr) std::abort();
  const std::string second = Written(again);
  // Writing what was read is stable: the first write read back writes the
  // same text.
  if (second != first) std::abort();
  delete again;
  delete loaded;
}

void FuzzObjective(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  InlineString<32> word;
  in.ReadWord(word);
  VividObjective objective;
  ReadVividObjectiveBlock(in, objective);
  TextOutputDataStream out;
  WriteVividObjective(out, objective);
  const std::string first(out.CopyText().CStr(), out.CopyText().Length());
  TextInputDataStream again(first.c_str(), first.size());
  again.ReadWord(word);
  VividObjective reread;
  ReadVividObjectiveBlock(again, reread);
  TextOutputDataStream second;
  WriteVividObjective(second, reread);
  if (std::string(second.CopyText().CStr(), second.CopyText().Length()) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&MissionFuzzQuiet, nullptr);
    RegisterResourceTypes();
    RegisterMissionTypes();
    Rs_InstanceMgr* table = new Rs_InstanceMgr();
    table->Reset();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  // The text ends at its first zero byte, as a save text does.
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  switch (data[0] % 3) {
    case 0:
      FuzzObject(text, Mission::GetStaticType());
      break;
    case 1:
      FuzzObject(text, MissionData::GetStaticType());
      break;
    default:
      FuzzObjective(text);
      break;
  }
  return 0;
}
