// libFuzzer target: arbitrary bytes read as dialogue sets.
//
// The bytes are read as the binary form of a "DialogSets" and of a
// "DialogReactionSets", each in both byte orders; the same bytes up to the
// first zero are read as the text form of both types. Whatever loads is
// written in the binary form, read back and compared set by set, line by
// line (a set of more than 127 lines or a name over 256 bytes, which only
// the text can hold, must be refused by the writer instead). Nothing may
// crash, leak or read past the input. Inputs above 64 KB and texts nested
// deeper than 256 structures are left out.
// Also builds: game/mission app audio camera cutscene effects nav physics net ui render/scene render/device render/environment world anim
// fuzz-pkg-config: bullet
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "game/mission/dialog/dialog_set.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void DialogFuzzQuiet(void*, int, int, const char*) {}

bool SameLine(const DialogLine& a, const DialogLine& b) {
  return a.Line == b.Line && a.SoundCueName.Name == b.SoundCueName.Name && a.OwnerProtoName == b.OwnerProtoName &&
         a.LeaveBodyAnim == b.LeaveBodyAnim && a.Weight == b.Weight && a.MaxPlays == b.MaxPlays &&
         a.BodyAnimPriority_ == b.BodyAnimPriority_ && a.FaceAnimPriority_ == b.FaceAnimPriority_ &&
         std::memcmp(&a.PreLinePause, &b.PreLinePause, 4) == 0;
}

bool SameFloat(f32 a, f32 b) { return std::memcmp(&a, &b, 4) == 0; }

bool SameSets(const HashTable<Name, DialogSet>& a, const HashTable<Name, DialogSet>& b) {
  if (a.Count() != b.Count()) return false;
  for (u32 i = 0; i < a.Capacity(); ++i) {
    if (!a.IsUsed(i)) continue;
    const DialogSet* other = b.Find(a.KeyAt(i));
    if (other == nullptr) return false;
    const DialogSet& set = a.ValueAt(i);
    if (set.Lines.Count() != other->Lines.Count() || set.LinePriority != other->LinePriority ||
        set.Flags != other->Flags || !SameFloat(set.PostLinePauseRange.min, other->PostLinePauseRange.min) ||
        !SameFloat(set.PostLinePauseRange.max, other->PostLinePauseRange.max) ||
        !SameFloat(set.PreLinePauseRange.min, other->PreLinePauseRange.min) ||
        !SameFloat(set.PreLinePauseRange.max, other->PreLinePauseRange.max))
      return false;
    for (u32 l = 0; l < set.Lines.Count(); ++l)
      if (!SameLine(set.Lines[l], other->Lines[l])) return false;
  }
  return true;
}

// What a name or line-code text becomes through the binary form: cut at
// its first zero, as the stored string's terminator cuts it.
bool Storable(const HashTable<Name, DialogSet>& sets) {
  for (u32 i = 0; i < sets.Capacity(); ++i) {
    if (!sets.IsUsed(i)) continue;
    if (std::strlen(sets.KeyAt(i).Text()) + 1 > kDialogStringMax) return false;
    const DialogSet& set = sets.ValueAt(i);
    if (set.Lines.Count() > kDialogSetMaxLines) return false;
    for (const DialogLine& line : set.Lines) {
      if (std::strlen(LineCode::GetName(line.Line)) + 1 > kDialogStringMax ||
          std::strlen(line.SoundCueName.Name.Text()) + 1 > kDialogStringMax ||
          std::strlen(line.OwnerProtoName.Text()) + 1 > kDialogStringMax)
        return false;
    }
  }
  return true;
}

void CheckSets(const DialogSets& loaded, bool big) {
  Array<u8> bytes;
  const bool written = WriteDialogSets(loaded, bytes, big, nullptr);
  if (written != Storable(loaded.Sets)) std::abort();
  if (!written) return;
  DialogSets* again = ReadDialogSets(bytes.Data(), bytes.Count(), big, nullptr);
  if (again == nullptr || !SameSets(loaded.Sets, again->Sets)) std::abort();
  DestroyDialogSets(again);
}

bool StorableTypes(const DialogReactionSets& loaded) {
  for (u32 i = 0; i < loaded.DialogSetTypesByName.Capacity(); ++i) {
    if (!loaded.DialogSetTypesByName.IsUsed(i)) continue;
    if (std::strlen(loaded.DialogSetTypesByName.KeyAt(i).Text()) + 1 > kDialogStringMax ||
        std::strlen(loaded.DialogSetTypesByName.ValueAt(i).Text()) + 1 > kDialogStringMax)
      return false;
  }
  for (LineCode code : loaded.PreloadToLRUCache)
    if (std::strlen(LineCode::GetName(code)) + 1 > kDialogStringMax) return false;
  return true;
}

void CheckReactions(const DialogReactionSets& loaded, bool big) {
  Array<u8> bytes;
  const bool written = WriteDialogReactionSets(loaded, bytes, big, nullptr);
  if (written != (Storable(loaded.Sets) && StorableTypes(loaded))) std::abort();
  if (!written) return;
  DialogReactionSets* again = ReadDialogReactionSets(bytes.Data(), bytes.Count(), big, nullptr);
  if (again == nullptr || !SameSets(loaded.Sets, again->Sets) ||
      again->DialogSetTypesByName.Count() != loaded.DialogSetTypesByName.Count() ||
      again->PreloadToLRUCache.Count() != loaded.PreloadToLRUCache.Count())
    std::abort();
  for (u32 i = 0; i < loaded.PreloadToLRUCache.Count(); ++i)
    if (again->PreloadToLRUCache[i] != loaded.PreloadToLRUCache[i]) std::abort();
  DestroyDialogReactionSets(again);
}

void FuzzBinary(const u8* data, u32 size) {
  for (bool big : {true, false}) {
    if (DialogSets* sets = ReadDialogSets(data, size, big, nullptr)) {
      CheckSets(*sets, big);
      DestroyDialogSets(sets);
    }
    if (DialogReactionSets* reactions = ReadDialogReactionSets(data, size, big, nullptr)) {
      CheckReactions(*reactions, big);
      DestroyDialogReactionSets(reactions);
    }
  }
}

void FuzzText(const std::string& text) {
  {
    TextInputDataStream in(text.c_str(), text.size());
    void* object = nullptr;
    RsTypeOf<DialogSets>::Descriptor()->ReadText(&object, in);
    if (auto* sets = static_cast<DialogSets*>(object)) {
      for (bool big : {true, false}) CheckSets(*sets, big);
      DestroyDialogSets(sets);
    }
  }
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  RsTypeOf<DialogReactionSets>::Descriptor()->ReadText(&object, in);
  if (auto* reactions = static_cast<DialogReactionSets*>(object)) {
    for (bool big : {true, false}) CheckReactions(*reactions, big);
    DestroyDialogReactionSets(reactions);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&DialogFuzzQuiet, nullptr);
    RegisterResourceTypes();
    RegisterDialogSetTypes();
    Rs_InstanceMgr* table = new Rs_InstanceMgr();
    table->Reset();
    return true;
  }();
  (void)started;
  if (size > (1u << 16)) return 0;
  FuzzBinary(data, u32(size));
  const std::string text = FuzzTextOf(data, size);
  if (FuzzTextNesting(text) <= kMaxFuzzTextNesting) FuzzText(text);
  return 0;
}
