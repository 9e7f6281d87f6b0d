// libFuzzer target: arbitrary text read as a "TutorialCardSet" resource.
//
// The text (up to its first zero byte) is read through the type's text
// reader; what loads is looked up as the card manager would (every card by
// its own key, its lines' texts), written, read back and written again,
// and from the second round on writing and reading change nothing. The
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

// Writes the set and reads it back: the card count must survive.
void RoundTrip(const TutorialCardSet& set) {
  Use(set);
  TutorialCardSet* again = ReadKindText<CardKind, TutorialCardSet>(WriteKindText<CardKind>(&set));
  if (again == nullptr || again->GetCardCount() != set.GetCardCount()) std::abort();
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
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  RoundTripKindText<CardKind, TutorialCardSet>(text, [](const TutorialCardSet& set) { Use(set); });
  TutorialCardSet* loaded = ReadKindText<CardKind, TutorialCardSet>(text);
  FuzzCompiled(text, loaded);
  FreeKindObject(loaded);
  // Codes interned by the inputs would pile up over a long run.
  if (LineCode::TableCount() > 100000) LineCode::ClearTable();
  return 0;
}
