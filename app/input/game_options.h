// GameOptions: the player's options record: picture, sound, display mode,
// quality switches and two sets of input remaps (keyboard set 0, pad set 1).
//
// A plain reflected record: its attribute list lets the profile write it to
// the options file and read it back as attribute text, and the lobby carry
// a player's options the same way. The remaps are one input code per
// virtual-gamepad button slot 0-41 (0 = none); GetRemap and SetRemap
// address them by slot and set.
//
// Ownership: a value type; the profile owns the current record. Threads:
// whoever owns the record. Failures: slots or sets out of range read 0 and
// are not written.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;

struct GameOptions {
  enum { kRemapSlotCount = 42, kAttributeCount = 105 };

  GameOptions() { SetDefaults(); }

  // Every default; the pad remaps of the two stick slots keep their values.
  void SetDefaults();
  static Array<Attribute*>* GetAttributes();

  s32 GetRemap(s32 slot, s32 set) const;
  void SetRemap(s32 value, s32 slot, s32 set);

  f32 Brightness;
  f32 VoiceVolume;
  f32 MusicVolume;
  f32 FXVolume;
  f32 Xres;
  f32 Yres;
  f32 Adapter;
  f32 Hz;
  f32 Custom;
  f32 AntiAlias;
  f32 TextureFiltering;
  f32 ParticleQuality;
  f32 TextureResolution;
  f32 ShadowQuality;
  s32 Windowed;
  s32 ShadowMapping;
  s32 SSAO;
  s32 DropShadows;
  s32 Bloom;
  s32 FXAA;
  s32 VSync;
  // Indexed by button slot (RemapA is Remap[2]); the pad set is RemapAlt.
  s32 Remap[kRemapSlotCount] = {};
  s32 RemapAlt[kRemapSlotCount] = {};
};

KW_TYPE_NAME(GameOptions, "GameOptions");
