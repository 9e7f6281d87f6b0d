// CategoryVolume: the volume, mute and pause state of one sound category
// ("Voice", "FX", "music", "UI", "GUI/HUD", "Master" ...), kept by name.
//
// Records are made on first use and live until DestroyAll at audio
// shutdown. The effective volume (0 while muted or paused) is what would be
// pushed to the audio kit; there is no kit yet, so it is only kept.
// Threads: main thread.
// Failures: Create returns null for an empty name (no such category).
#pragma once

#include "core/text/name.h"
#include "core/types.h"

class CategoryVolume {
public:
  // A new record for the category, or null.
  static CategoryVolume* Create(const Name& name);
  static CategoryVolume* Find(const Name& name);
  // The record, made when missing.
  static CategoryVolume* FindOrCreate(const Name& name);
  static void DestroyAll();
  static u32 Count();

  const Name& GetName() const { return m_name; }
  f32 GetVolume() const { return m_volume; }
  bool IsMuted() const { return m_muted; }
  bool IsPaused() const { return m_paused; }
  f32 GetEffectiveVolume() const { return (m_muted || m_paused) ? 0.0f : m_volume; }

  void SetVolume(f32 volume) { m_volume = volume; }
  void SetMuted(bool muted) { m_muted = muted; }
  void SetPaused(bool paused) { m_paused = paused; }

private:
  explicit CategoryVolume(const Name& name) : m_name(name) {}

  Name m_name;
  f32 m_volume = 1.0f;
  bool m_muted = false;
  bool m_paused = false;
};

// Mutes or unmutes a category, making its record when missing, and pushes
// the resulting volume on.
void SetCategoryMuted(const Name& category, bool muted);
// Sets a category's user volume (0..1), making its record when missing.
void SetCategoryVolume(const Name& category, f32 volume);
