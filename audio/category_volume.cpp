/*
 * Keeps a volume record for each kit category in use and a list of timed ducking requests, and
 * sends the resulting volumes to the audio kit. The free setters go through GetCategoryVolume,
 * which finds or makes the record. Ducking requests name categories rather than records; each call
 * of UpdateDucking reduces them to one target per category and moves the records' duck scales
 * towards it. The table and the list are process-wide and unlocked.
 */
#include "audio/category_volume.h"

#include <cmath>
#include <map>
#include <new>
#include <vector>

#include "audio/audio_system.h"
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "platform/audiokit/audio_kit.h"

namespace {

constexpr f32 kDuckStep = 0.083333336f;
constexpr f32 kStepSeconds = 1.0f / 30.0f;

Array<CategoryVolume*>& Table() {
  static Array<CategoryVolume*> table(kMEMTAG_Sound);
  return table;
}

struct Ducking {
  s32 id;
  f32 seconds;
  std::vector<Name> categories;
  std::vector<f32> levels;
};

struct DuckingState {
  std::vector<Ducking> entries;
  s32 nextId = 0;
  DuckingEntry view;
};

DuckingState& DuckingList() {
  static DuckingState state;
  return state;
}

}  // namespace

// Takes the kit's current volume as the authored one, so it must run before anything is pushed to
// that category. The record joins the table only when GetCategoryVolume adds it.
CategoryVolume* CategoryVolume::Create(const Name& name) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (name.IsEmpty() || kit == nullptr) return nullptr;
  int category = -1;
  if (kit->GetCategory(name.Text(), &category) != audiokit::kOk) return nullptr;
  f32 authored = 1.0f;
  kit->CategoryGetVolume(category, &authored);
  void* block = MemNew(sizeof(CategoryVolume), kMEMTAG_Sound);
  if (block == nullptr) return nullptr;
  CategoryVolume* record = new (block) CategoryVolume();
  record->name = name;
  record->authoredVolume = authored;
  record->kitCategory = category;
  return record;
}

CategoryVolume* CategoryVolume::Find(const Name& name) {
  for (CategoryVolume* record : Table())
    if (record->name == name) return record;
  return nullptr;
}

CategoryVolume* CategoryVolume::FindOrCreate(const Name& name) { return GetCategoryVolume(name); }

void CategoryVolume::DestroyAll() {
  for (CategoryVolume* record : Table()) {
    // Create built the record by placement new in a MemNew block, so the destructor is called by
    // hand before the block is freed.
    record->~CategoryVolume();
    MemDelete(record);
  }
  Table().SetCount(0, true);
}

u32 CategoryVolume::Count() { return Table().Count(); }

void CategoryVolume::Push() const {
  if (audiokit::EventSystem* kit = GetAudioKit()) kit->CategorySetVolume(kitCategory, GetEffectiveVolume());
}

void CategoryVolume::SetVolume(f32 volume) {
  if (userVolume == volume) return;
  userVolume = volume;
  Push();
}

void CategoryVolume::SetMuted(bool value) {
  if (muted == value) return;
  muted = value;
  Push();
}

void CategoryVolume::SetPaused(bool value) {
  if (paused == value) return;
  paused = value;
  if (audiokit::EventSystem* kit = GetAudioKit()) kit->CategorySetPaused(kitCategory, value);
}

// The table is searched before the audio-on test, so an existing record is still returned while
// audio is off.
CategoryVolume* GetCategoryVolume(const Name& category) {
  if (CategoryVolume* record = CategoryVolume::Find(category)) return record;
  if (!IsAudioSystemRunning()) return nullptr;
  CategoryVolume* record = CategoryVolume::Create(category);
  if (record != nullptr) Table().PushBack(record);
  return record;
}

void SetCategoryVolume(const Name& category, f32 volume) {
  if (CategoryVolume* record = GetCategoryVolume(category)) record->SetVolume(volume);
}

void SetCategoryMuted(const Name& category, bool muted) {
  if (CategoryVolume* record = GetCategoryVolume(category)) record->SetMuted(muted);
}

void SetCategoryPaused(const Name& category, bool paused) {
  if (CategoryVolume* record = GetCategoryVolume(category)) record->SetPaused(paused);
}

s32 DuckCategories(s32& outId, const Name* categories, const f32* levels, u32 count, f32 seconds) {
  DuckingState& state = DuckingList();
  Ducking entry{state.nextId++, seconds, {}, {}};
  for (u32 i = 0; i < count; ++i) {
    // UpdateDucking walks existing records only, so they are made here. With audio off the entry
    // keeps just the name, which a record made later still matches.
    if (IsAudioSystemRunning()) GetCategoryVolume(categories[i]);
    entry.categories.push_back(categories[i]);
    entry.levels.push_back(levels != nullptr ? levels[i] : 0.0f);
  }
  state.entries.push_back(std::move(entry));
  outId = state.entries.back().id;
  return outId;
}

void ReleaseDucking(s32& id) {
  if (id == -1) return;
  std::vector<Ducking>& entries = DuckingList().entries;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].id == id) {
      // The last entry fills the gap and the order changes, which does not matter because the
      // lowest level wins in any order.
      entries[i] = std::move(entries.back());
      entries.pop_back();
      break;
    }
  id = -1;
}

void UpdateDucking() {
  std::vector<Ducking>& entries = DuckingList().entries;
  std::map<Name, f32> targets;
  for (size_t i = 0; i < entries.size();) {
    Ducking& entry = entries[i];
    // An entry counts in a step before its time is reduced: 0.05 s lasts two steps (0.05, then
    // about 0.017) and is dropped in the third at about -0.017. A countdown therefore never runs
    // down to the -1 that means until released.
    if (!(entry.seconds > 0.0f) && entry.seconds != -1.0f) {
      entry = std::move(entries.back());
      entries.pop_back();
      // The index stays put so that the entry moved in from the end is handled in this same step.
      continue;
    }
    for (size_t c = 0; c < entry.categories.size(); ++c) {
      auto found = targets.find(entry.categories[c]);
      if (found == targets.end()) {
        targets.emplace(entry.categories[c], entry.levels[c]);
      } else if (entry.levels[c] < found->second) {
        found->second = entry.levels[c];
      }
    }
    if (entry.seconds != -1.0f) entry.seconds -= kStepSeconds;
    ++i;
  }
  for (CategoryVolume* record : Table()) {
    const auto found = targets.find(record->name);
    const f32 target = found != targets.end() ? found->second : 1.0f;
    const f32 difference = target - record->duckScale;
    if (!(std::fabs(difference) > 0.00001f)) continue;
    // The last move takes just the remaining difference: from 1 towards 0.9 the scale goes to
    // about 0.917, then 0.9.
    f32 scale = record->duckScale + (difference > kDuckStep ? kDuckStep : difference < -kDuckStep ? -kDuckStep : difference);
    record->duckScale = scale < 0.0f ? 0.0f : scale > 1.0f ? 1.0f : scale;
    record->Push();
  }
}

const DuckingEntry* FindDucking(s32 id) {
  DuckingState& state = DuckingList();
  for (Ducking& entry : state.entries)
    if (entry.id == id) {
      // The view is shared: the next successful call overwrites it, and its pointers reach into
      // the entry's own arrays, so read it before the list changes.
      state.view.id = entry.id;
      state.view.seconds = entry.seconds;
      state.view.categoryCount = u32(entry.categories.size());
      state.view.categories = entry.categories.data();
      state.view.levels = entry.levels.data();
      return &state.view;
    }
  return nullptr;
}

u32 GetDuckingCount() { return u32(DuckingList().entries.size()); }

// Ids held from before must be dropped, as new entries take the same numbers.
void ResetDucking() {
  DuckingList().entries.clear();
  DuckingList().nextId = 0;
}
