// Categories, their volumes and the ducking list.
//
// The sound designers sort events into categories ("Master", "music",
// "FX", "Voice", "UI" ...). Each category the game touches gets a record
// with three independent inputs to its volume: the user's volume, a mute
// switch and a duck scale that ducking requests lower for a while; the
// authored volume (the kit category's volume when the record is made)
// multiplies in. Pausing is a fourth switch, sent to the kit's pause.
//
// Records are made on first use while audio is on (none for a category the
// kit lacks) and live until DestroyAll at audio shutdown. Setters with an
// unchanged value make no kit call.
//
// Ducking: an entry lowers each of its categories to its level for a time
// (-1: until released); the lowest request per category wins, and the duck
// scale moves towards it by at most 1/12 a step, so a full swing takes 12
// steps (0.4 s). Ids count up from 0 and are never reused; a release sets
// the caller's id to -1. The list is kept even while audio is off.
//
// Threads: main thread.
#pragma once

#include "core/text/name.h"
#include "core/types.h"

class CategoryVolume {
public:
  // The record from the kit's category of that name, or null when the kit
  // has none (or audio is off).
  static CategoryVolume* Create(const Name& name);
  // The record in the table, or null; makes none.
  static CategoryVolume* Find(const Name& name);
  // GetCategoryVolume.
  static CategoryVolume* FindOrCreate(const Name& name);
  static void DestroyAll();
  static u32 Count();

  const Name& GetName() const { return name; }
  f32 GetVolume() const { return userVolume; }
  bool IsMuted() const { return muted; }
  bool IsPaused() const { return paused; }
  // 0 while muted, else authored × duck × user.
  f32 GetEffectiveVolume() const { return muted ? 0.0f : authoredVolume * duckScale * userVolume; }

  // The setters of the record itself (SetCategoryVolume and friends).
  void SetVolume(f32 volume);
  void SetMuted(bool muted);
  void SetPaused(bool paused);
  // Sends the effective volume to the kit (audio on).
  void Push() const;

  Name name;
  bool muted = false;
  bool paused = false;
  f32 userVolume = 1.0f;
  f32 duckScale = 1.0f;
  f32 authoredVolume = 1.0f;
  s32 kitCategory = -1;

private:
  CategoryVolume() = default;
};

// The record, made on first use; null while audio is off or for a
// category the kit lacks.
CategoryVolume* GetCategoryVolume(const Name& category);
void SetCategoryVolume(const Name& category, f32 volume);
void SetCategoryMuted(const Name& category, bool muted);
void SetCategoryPaused(const Name& category, bool paused);

// Adds a ducking entry; `outId` gets its id, which is also returned.
s32 DuckCategories(s32& outId, const Name* categories, const f32* levels, u32 count, f32 seconds);
// Removes the entry of that id (nothing for -1); the id becomes -1.
void ReleaseDucking(s32& id);
// One 30 Hz step of the ducking list and the duck scales.
void UpdateDucking();

struct DuckingEntry {
  s32 id = -1;
  f32 seconds = 0.0f;
  u32 categoryCount = 0;
  Name* categories = nullptr;
  f32* levels = nullptr;
};
// The live entry of that id, or null (tests).
const DuckingEntry* FindDucking(s32 id);
u32 GetDuckingCount();
// The list emptied and ids from 0 again (tests and audio shutdown).
void ResetDucking();
