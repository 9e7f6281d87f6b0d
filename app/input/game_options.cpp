/*
 * Gives the options record its defaults, its attribute list and bounds-checked access to its
 * remaps. The list ties each text name to a byte offset in GameOptions, so code that walks the
 * attributes reaches the same storage as GetRemap and SetRemap. The names and their order come
 * from the table and calls below, not from the order of the members in the struct.
 */
#include "app/input/game_options.h"

#include "app/input/input_constants.h"
#include "object/reflection/typed_attribute.h"

namespace {

// The remap fields in the record's field order, by button slot: E comes
// before Q and LMB last, unlike the button numbering.
struct GameOptionsRemapField {
  const char* name;
  const char* altName;
  s32 slot;
};

// Position here sets the order of registration, while slot sets where the value is stored. Each
// slot from 0 to 41 appears once; a repeated one would put two names on one value and leave
// another value without a name.
const GameOptionsRemapField kGameOptionsRemapFields[GameOptions::kRemapSlotCount] = {
    {"RemapStickLeft", "RemapAltStickLeft", 0},
    {"RemapStickRight", "RemapAltStickRight", 1},
    {"RemapA", "RemapAltA", 2},
    {"RemapB", "RemapAltB", 3},
    {"RemapX", "RemapAltX", 4},
    {"RemapY", "RemapAltY", 5},
    {"RemapShoulderLeft", "RemapAltShoulderLeft", 6},
    {"RemapShoulderRight", "RemapAltShoulderRight", 7},
    {"RemapStart", "RemapAltStart", 8},
    {"RemapBack", "RemapAltBack", 9},
    {"RemapTriggerLeft", "RemapAltTriggerLeft", 10},
    {"RemapTriggerRight", "RemapAltTriggerRight", 11},
    {"RemapDPadUp", "RemapAltDPadUp", 12},
    {"RemapDPadRight", "RemapAltDPadRight", 13},
    {"RemapDPadDown", "RemapAltDPadDown", 14},
    {"RemapDPadLeft", "RemapAltDPadLeft", 15},
    {"RemapEnter", "RemapAltEnter", 16},
    {"RemapTab", "RemapAltTab", 17},
    {"RemapShift", "RemapAltShift", 18},
    {"RemapEsc", "RemapAltEsc", 19},
    {"RemapSpace", "RemapAltSpace", 20},
    {"RemapR", "RemapAltR", 21},
    {"RemapE", "RemapAltE", 23},
    {"RemapQ", "RemapAltQ", 22},
    {"RemapN0", "RemapAltN0", 25},
    {"RemapN1", "RemapAltN1", 26},
    {"RemapN2", "RemapAltN2", 27},
    {"RemapN3", "RemapAltN3", 28},
    {"RemapN4", "RemapAltN4", 29},
    {"RemapN5", "RemapAltN5", 30},
    {"RemapN6", "RemapAltN6", 31},
    {"RemapN7", "RemapAltN7", 32},
    {"RemapN8", "RemapAltN8", 33},
    {"RemapN9", "RemapAltN9", 34},
    {"RemapEqual", "RemapAltEqual", 35},
    {"RemapMinus", "RemapAltMinus", 36},
    {"RemapBackspace", "RemapAltBackspace", 37},
    {"RemapU", "RemapAltU", 38},
    {"RemapV", "RemapAltV", 39},
    {"RemapW", "RemapAltW", 40},
    {"RemapZ", "RemapAltZ", 41},
    {"RemapLMB", "RemapAltLMB", 24},
};

template <class T>
void AddGameOptionsField(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void GameOptionsTable(Array<Attribute*>& list) {
// The type is written by hand and has to match the member's declared type, since the attribute
// reaches the value by offset alone. The name is taken from the member, so renaming a member also
// renames its attribute.
#define KW_OPTION(type, field) AddGameOptionsField<type>(list, KW_ATTRIBUTE_OFFSET(GameOptions, field), #field)
  KW_OPTION(f32, Brightness);
  KW_OPTION(f32, VoiceVolume);
  KW_OPTION(f32, MusicVolume);
  KW_OPTION(f32, FXVolume);
  KW_OPTION(f32, Xres);
  KW_OPTION(f32, Yres);
  KW_OPTION(f32, Adapter);
  KW_OPTION(f32, Hz);
  KW_OPTION(f32, Custom);
  KW_OPTION(f32, AntiAlias);
  KW_OPTION(f32, TextureFiltering);
  KW_OPTION(f32, ParticleQuality);
  KW_OPTION(f32, TextureResolution);
  KW_OPTION(f32, ShadowQuality);
  KW_OPTION(s32, ShadowMapping);
  KW_OPTION(s32, SSAO);
  KW_OPTION(s32, DropShadows);
  KW_OPTION(s32, Bloom);
  KW_OPTION(s32, FXAA);
  KW_OPTION(s32, VSync);
  const s32 remaps = KW_ATTRIBUTE_OFFSET(GameOptions, Remap);
  const s32 alternates = KW_ATTRIBUTE_OFFSET(GameOptions, RemapAlt);
  // RemapA has slot 2, so it lies 2 * 4 = 8 bytes past the start of Remap. With the 20 options
  // above, two passes of 42 remaps and Windowed at the end, the list comes to the 105 of
  // kAttributeCount.
  for (const GameOptionsRemapField& field : kGameOptionsRemapFields)
    AddGameOptionsField<s32>(list, remaps + field.slot * s32(sizeof(s32)), field.name);
  for (const GameOptionsRemapField& field : kGameOptionsRemapFields)
    AddGameOptionsField<s32>(list, alternates + field.slot * s32(sizeof(s32)), field.altName);
  // Registered last, after the pad remaps.
  KW_OPTION(s32, Windowed);
#undef KW_OPTION
}

}  // namespace

void GameOptions::SetDefaults() {
  Brightness = 0.0f;
  VoiceVolume = 0.8f;
  MusicVolume = 0.8f;
  FXVolume = 0.8f;
  Xres = 1280.0f;
  Yres = 720.0f;
  Adapter = 0.0f;
  Hz = 60.0f;
  // While this is not 0, ApplyDisplayOptions turns on the shadow, SSAO, drop-shadow, bloom and
  // FXAA flags whatever their own fields say.
  Custom = 1.0f;
  AntiAlias = 2.0f;
  TextureFiltering = 2.0f;
  ParticleQuality = 2.0f;
  TextureResolution = 2.0f;
  ShadowQuality = 2.0f;
  Windowed = 0;
  ShadowMapping = 1;
  SSAO = 1;
  DropShadows = 1;
  Bloom = 1;
  FXAA = 1;
  VSync = 1;
  Remap[0] = 0;
  Remap[1] = 0;
  // The default keys are numbered from the first slot after the two sticks, so slot 2 takes key 0
  // and slot 41 takes key 39.
  for (s32 slot = 2; slot < kRemapSlotCount; ++slot) Remap[slot] = DefaultRemapKey(slot - 2);
  // The pad set's stick slots survive a reset.
  for (s32 slot = 2; slot < kRemapSlotCount; ++slot) RemapAlt[slot] = 0;
}

Array<Attribute*>* GameOptions::GetAttributes() {
  return ClassAttributeList<GameOptions, RTTIObject>(&GameOptionsTable);
}

s32 GameOptions::GetRemap(s32 slot, s32 set) const {
  // The 0 returned for a bad slot or set is also the value of an unbound slot, so callers cannot
  // tell the two apart.
  if (slot < 0 || slot >= kRemapSlotCount) return 0;
  if (set == 0) return Remap[slot];
  if (set == 1) return RemapAlt[slot];
  return 0;
}

void GameOptions::SetRemap(s32 value, s32 slot, s32 set) {
  if (slot < 0 || slot >= kRemapSlotCount) return;
  if (set == 0)
    Remap[slot] = value;
  else if (set == 1)
    RemapAlt[slot] = value;
}
