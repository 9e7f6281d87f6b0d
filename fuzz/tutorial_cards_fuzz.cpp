// libFuzzer target: arbitrary text read as a "TutorialCardSet" resource.
//
// The text (up to its first zero byte) is read through the type's text
// reader; what loads is looked up as the card manager would (every card by
// its own key, its lines' texts), written and read back: every entry must
// come back with the same card. (The text lists the table in slot order,
// which follows the order of insertion, so the text itself may change from
// round to round.) The
// same text is compiled as a TutorialCardSet attribute block and, when it
// compiles, applied to a new set, over the loaded one and twice over the
// same set; each result is written and read back. Nothing may crash, leak,
// free a card twice or read past the text. Texts nested deeper than 256
// structures are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/line_code.h"
#include "core/text/text_input_data_stream.h"
#include "fuzz/fuzz_kind_text.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/type_identity.h"
#include "ui/screens/tutorial_card_set.h"

namespace {

void TutorialCardsFuzzQuiet(void*, int, int, const char*) {}

template <class T>
struct CardKind;
template <>
struct CardKind<TutorialCardSet> {
  static constexpr auto Write = &WriteTutorialCardSetText;
  static constexpr auto Read = &ReadTutorialCardSetText;
};

// Every entry is found under its key, and its texts can be asked for.
void Use(const TutorialCardSet& set) {
  u32 cards = 0;
  for (u32 i = 0; i < set.TutorialCards.Capacity(); ++i) {
    if (!set.TutorialCards.IsUsed(i)) continue;
    TutorialCard* card = set.TutorialCards.ValueAt(i);
    if (set.FindCard(set.TutorialCards.KeyAt(i)) != card) std::abort();
    if (card == nullptr) continue;
    ++cards;
    if (LineCode::GetText(card->NameLineCode) == nullptr) std::abort();
    for (const LineCode& line : card->InfoLineCodes)
      if (LineCode::GetText(line) == nullptr) std::abort();
  }
  if (cards != set.GetCardCount()) std::abort();
}

bool SameCard(const TutorialCard* a, const TutorialCard* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->CardName != b->CardName || a->TutorialCardTemplate != b->TutorialCardTemplate) return false;
  if (a->NameLineCode != b->NameLineCode || a->CardSoundCue.Name != b->CardSoundCue.Name) return false;
  if (a->InfoLineCodes.Count() != b->InfoLineCodes.Count()) return false;
  for (u32 i = 0; i < a->InfoLineCodes.Count(); ++i)
    if (a->InfoLineCodes[i] != b->InfoLineCodes[i]) return false;
  return true;
}

// Writes the set and reads it back, twice: every entry must survive.
void RoundTrip(const TutorialCardSet& set) {
  Use(set);
  TutorialCardSet* again = ReadKindText<CardKind, TutorialCardSet>(WriteKindText<CardKind>(&set));
  if (again == nullptr) std::abort();
  TutorialCardSet* third = ReadKindText<CardKind, TutorialCardSet>(WriteKindText<CardKind>(again));
  if (third == nullptr) std::abort();
  for (const TutorialCardSet* copy : {again, third}) {
    if (copy->TutorialCards.Count() != set.TutorialCards.Count()) std::abort();
    for (u32 i = 0; i < set.TutorialCards.Capacity(); ++i) {
      if (!set.TutorialCards.IsUsed(i)) continue;
      TutorialCard* const* held = copy->TutorialCards.Find(set.TutorialCards.KeyAt(i));
      if (held == nullptr || !SameCard(*held, set.TutorialCards.ValueAt(i))) std::abort();
    }
  }
  FreeKindObject(third);
  FreeKindObject(again);
}

void FuzzCompiled(const std::string& text, TutorialCardSet* loaded) {
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  if (!record.Compile(in, TypeIdentityOf<TutorialCardSet>(), nullptr)) return;
  {
    TutorialCardSet fresh;
    record.Apply(&fresh, nullptr);
    RoundTrip(fresh);
    record.Apply(&fresh, nullptr);  // the same table twice: the first cards go
    RoundTrip(fresh);
  }
  if (loaded != nullptr) {
    record.Apply(loaded, nullptr);
    RoundTrip(*loaded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&TutorialCardsFuzzQuiet, nullptr);
    RegisterTutorialCardSetType();
    return true;
  }();
  (void)started;
  if (size > (1u << 16)) return 0;
  const std::string text = FuzzTextOf(data, size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  TutorialCardSet* loaded = ReadKindText<CardKind, TutorialCardSet>(text);
  if (loaded != nullptr) RoundTrip(*loaded);
  FuzzCompiled(text, loaded);
  FreeKindObject(loaded);
  // Codes interned by the inputs would pile up over a long run.
  if (LineCode::TableCount() > 100000) LineCode::ClearTable();
  return 0;
}
