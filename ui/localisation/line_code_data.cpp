#include "ui/localisation/line_code_data.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/memory/mem_block_size.h"
#include "core/memory/memory.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

// A copy of a text under the Localization tag; null for null or "".
char* CopyText(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemNew(length + 1, kMEMTAG_Localization));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

void FreeText(char*& text) {
  if (text != nullptr) MemFree(text);
  text = nullptr;
}

// Puts a copy of `text` into `held`: into its own block when that block is
// big enough and not more than twice too big (switching languages rewrites
// every line, and most lines keep a similar length), else into a new one.
void StoreText(char*& held, const char* text) {
  if (text == nullptr || text[0] == '\0') {
    FreeText(held);
    return;
  }
  const size_t bytes = std::strlen(text) + 1;
  if (held != nullptr) {
    const size_t room = MemBlockSize(held);
    if (room >= bytes && room <= 2 * bytes + 32) {
      std::memmove(held, text, bytes);  // `text` may lie in `held`
      return;
    }
  }
  char* copy = CopyText(text);  // before freeing: text may be our own
  FreeText(held);
  held = copy;
}

struct CueSlots {
  SoundCue slots[LineCueTable::kSlots];
};

CueSlots& Cues() {
  static CueSlots s_cues;
  return s_cues;
}

// Below this gain the decibels would run past -100; the text form writes
// the floor instead.
constexpr f32 kSilentGain = 0.00001f;
constexpr f32 kFloorDB = -60.0f;

}  // namespace

LineCodeData::LineCodeData(const LineCodeData& other)
    : Text(CopyText(other.Text)),
      Character(CopyText(other.Character)),
      LoadIntoMemory(other.LoadIntoMemory),
      SoundCue(other.SoundCue),
      VolumeDB(other.VolumeDB) {}

LineCodeData& LineCodeData::operator=(const LineCodeData& other) {
  if (this == &other) return *this;
  SetText(other.Text);
  SetCharacter(other.Character);
  LoadIntoMemory = other.LoadIntoMemory;
  SoundCue = other.SoundCue;
  VolumeDB = other.VolumeDB;
  return *this;
}

LineCodeData::~LineCodeData() { Clear(); }

void LineCodeData::SetText(const char* text) { StoreText(Text, text); }

void LineCodeData::SetCharacter(const char* text) { StoreText(Character, text); }

void LineCodeData::Clear() {
  FreeText(Text);
  FreeText(Character);
}

f32 LineCodeData::GetGain() const { return HalfBitsToFloat(VolumeDB); }

void LineCodeData::SetGain(f32 gain) {
  // NaN fails both tests and is silence, as is anything not above 0.
  if (gain > 1.0f) gain = 1.0f;
  if (!(gain > 0.0f)) gain = 0.0f;
  VolumeDB = FloatToHalf(gain);
}

f32 LineCodeData::GetVolumeDB() const {
  const f32 gain = GetGain();
  if (!(gain >= kSilentGain)) return kFloorDB;
  f32 decibels = 20.0f * std::log10(gain);
  if (decibels < kFloorDB) decibels = kFloorDB;
  if (decibels > 0.0f) decibels = 0.0f;
  return decibels;
}

void LineCodeData::SetVolumeDB(f32 decibels) { SetGain(std::pow(10.0f, decibels * 0.05f)); }

::SoundCue LineCodeData::GetSoundCue() const { return LineCueTable::Get(SoundCue); }

void LineCodeData::SetSoundCue(const ::SoundCue& cue) { SoundCue = LineCueTable::Store(cue); }

String LineCodeData::GetTextValue() const { return String(Text != nullptr ? Text : ""); }

String LineCodeData::GetCharacterValue() const { return String(Character != nullptr ? Character : ""); }

Array<Attribute*>* LineCodeData::GetAttributes() {
  return ClassAttributeList<LineCodeData>([](Array<Attribute*>& list) {
    using D = LineCodeData;
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<String, D>("Text", &D::GetTextValue, &D::SetTextValue));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<String, D>("Character", &D::GetCharacterValue,
                                                                            &D::SetCharacterValue));
    if (Attribute* a = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(D, LoadIntoMemory), "LoadIntoMemory")) {
      a->Flags |= kATTR_OmitDefault;
      a->Default = Any::From<bool>(false);
    }
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<::SoundCue, D>("SoundCue", &D::GetSoundCue, &D::SetSoundCue));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, D>("VolumeDB", &D::GetVolumeDB, &D::SetVolumeDB));
    // Older data names an emotion and a wave file: read and dropped.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<::Name, D>("Emotion", &D::GetEmotion));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<String, D>("WaveFile", &D::GetWaveFile));
  });
}

f32 HalfBitsToFloat(u16 bits) {
  const u32 sign = u32(bits & 0x8000u) << 16;
  u32 exponent = (bits >> 10) & 0x1Fu;
  u32 mantissa = bits & 0x3FFu;
  u32 out;
  if (exponent == 0x1F) {
    out = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    out = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    out = sign;  // signed zero
  } else {
    // A subnormal half: shift the mantissa up until its leading one is the
    // implicit bit, lowering the exponent as it goes.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    out = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  f32 value;
  std::memcpy(&value, &out, 4);
  return value;
}

u8 LineCueTable::Store(const ::SoundCue& cue) {
  if (cue.Name.IsEmpty()) return 0;
  CueSlots& c = Cues();
  for (u32 i = 1; i < kSlots; ++i) {
    ::SoundCue& slot = c.slots[i];
    if (slot.Name == cue.Name) return u8(i);
    if (slot.Name.IsEmpty()) {
      slot = cue;
      return u8(i);
    }
  }
  return 0;
}

const ::SoundCue& LineCueTable::Get(u32 slot) {
  CueSlots& c = Cues();
  return c.slots[slot < kSlots ? slot : 0];
}

void LineCueTable::Clear() {
  CueSlots& c = Cues();
  for (::SoundCue& slot : c.slots) slot = ::SoundCue();
}
