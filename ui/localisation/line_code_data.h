// LineCodeData: the record of one localised line: its display text, the
// key of the character who says it, whether its voice wave is loaded into
// memory, the voice cue that plays it (an index into LineCueTable, 0 for
// none) and the linear gain of its voice as a half-precision number.
//
// A record owns copies of its two texts (memory tag Localization); copying
// a record copies both. Text form (a record "LineCodeData{...}"):
//   Text, Character   strings; an empty value leaves none
//   LoadIntoMemory    boolean, written only while true
//   SoundCue          the cue's name; stored as its LineCueTable slot
//   VolumeDB          decibels: read as gain 10^(dB/20) kept within 0..1,
//                     written as 20·log10(gain) within -60..0
//   Emotion, WaveFile accepted and dropped, never written
//
// LineCueTable: 64 cue slots shared by every record. Slot 0 is the empty
// cue and means "no cue"; the other slots fill in order as new cue names
// are met and keep their first cue for the whole run; once all 63 are
// taken a new cue gets slot 0 and its line plays no voice.
//
// Threads: records and the cue table are changed where string tables are
// read and copied (the main thread and the resource loaders, one at a
// time); readers must not overlap a change.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "object/values/sound_cue.h"

class Attribute;

struct LineCodeData {
  static constexpr const char* kTypeName = "LineCodeData";
  static Array<Attribute*>* GetAttributes();

  LineCodeData() = default;
  LineCodeData(const LineCodeData& other);
  LineCodeData& operator=(const LineCodeData& other);
  ~LineCodeData();

  // The display text, or null while the record has none.
  const char* GetText() const { return Text; }
  // The character key, or null while the record has none.
  const char* GetCharacter() const { return Character; }
  // Replace a text with a copy of `text` (null or "" leaves none).
  void SetText(const char* text);
  void SetCharacter(const char* text);
  // Frees both texts.
  void Clear();

  // The voice's linear gain, 0..1.
  f32 GetGain() const;
  void SetGain(f32 gain);
  // The gain in decibels as the text form writes it (-60..0).
  f32 GetVolumeDB() const;
  void SetVolumeDB(f32 decibels);

  // The cue of SoundCue's slot (a copy), and the store of a cue by name.
  ::SoundCue GetSoundCue() const;
  void SetSoundCue(const ::SoundCue& cue);

  // The text form's accessors.
  String GetTextValue() const;
  void SetTextValue(const String& text) { SetText(text.CStr()); }
  String GetCharacterValue() const;
  void SetCharacterValue(const String& text) { SetCharacter(text.CStr()); }
  ::Name GetEmotion() const { return ::Name(); }
  String GetWaveFile() const { return String(); }

  char* Text = nullptr;
  char* Character = nullptr;
  bool LoadIntoMemory = false;
  u8 SoundCue = 0;
  u16 VolumeDB = 0x3C00;  // half 1.0
};

KW_TYPE_NAME(LineCodeData, "LineCodeData");

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<LineCodeData> : std::true_type {};

// The float of a half-precision bit pattern (subnormals, infinities and
// NaNs included, the sign of zero kept), computed on the bits.
f32 HalfBitsToFloat(u16 bits);

class LineCueTable {
public:
  static constexpr u32 kSlots = 64;

  // The slot of a cue: 0 for the empty cue or a full table; the slot that
  // holds a cue of the same name; else the first empty slot, which takes a
  // copy of the cue.
  static u8 Store(const ::SoundCue& cue);
  // The cue held in a slot (the empty cue for slot 0 or one out of range).
  static const ::SoundCue& Get(u32 slot);
  // Empties every slot (tools and tests; the game never does).
  static void Clear();
};
