/*
 * Keeps the player's options in an edited and an applied copy, pushes differences to the renderer,
 * the sound and the input, and passes option and save texts to a queue. Loading and saving both
 * end by applying the edited copy and then copying it over the applied one; that order matters
 * because applying compares the two. The recursive lock lets these methods call one another while
 * holding it.
 */
#include "game/session/game_profile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "app/display_options.h"
#include "app/input/input_mapping.h"
#include "audio/category_volume.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "game/session/game_profile_callbacks.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "net/session/leaderboard_view.h"
#include "net/session/net_profile.h"
#include "render/scene/scene_graph.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> ProfileHold;

void SetProfileCategoryVolume(const char* category, f32 volume) {
  // Interned only for the call: a name kept for the life of the process
  // would outlive the shutdown's memory accounting.
  SetCategoryVolume(Name::Intern(category), volume);
}

// An empty file counts as no save, because the test is on size. The format must take exactly one
// integer, the slot.
bool HasSlotFile(const char* format, s32 slot) {
  char name[260];
  std::snprintf(name, sizeof(name), format, slot);
  return GetSaveSlotFileSize(name) != 0;
}

}  // namespace

GameProfile::GameProfile(s32 controllerIndex, GameProfileCallbacks* owner)
    : m_controllerIndex(controllerIndex), m_owner(owner) {
  m_current.SetDefaults();
  m_applied.SetDefaults();
}

// The network profile holds a pointer to this object as its callback target, so it is deleted
// while the members are still alive. The queue was built with placement new in MemNew storage,
// hence the explicit destructor call and MemFree instead of delete.
GameProfile::~GameProfile() {
  delete m_leaderboard;
  m_leaderboard = nullptr;
  delete m_netProfile;
  m_netProfile = nullptr;
  if (m_saveQueue != nullptr) {
    // The queue writes what is still queued before it goes.
    m_saveQueue->~SaveQueue();
    MemFree(m_saveQueue);
    m_saveQueue = nullptr;
  }
}

// Call once per profile: the queue and the network profile are created without a look for earlier
// ones. OnInitialised comes last, so an override finds both in place.
void GameProfile::Init(u32 flags) {
  m_storageOff = (flags & kInit_StorageOff) != 0;
  if (void* memory = MemNew(sizeof(SaveQueue), kMEMTAG_TitleMisc)) m_saveQueue = ::new (memory) SaveQueue;
  m_current.SetDefaults();
  m_applied.SetDefaults();
  if (m_storageOff && m_saveQueue != nullptr) {
    // Destroying the queue tells the saving indicator nothing is saved.
    m_saveQueue->~SaveQueue();
    MemFree(m_saveQueue);
    m_saveQueue = nullptr;
  }
  stateChangeLevel = 0;
  m_netProfile = new NetProfile(m_controllerIndex, this);
  if (!m_storageOff) {
    RefreshStorage();
    // Waits for any other holder before Init returns.
    Lock();
    Unlock();
  }
  OnInitialised();
}

// Storage counts as ready when a queue exists, even if no options file was read and the defaults
// are in use.
void GameProfile::RefreshStorage() {
  LoadOptions();
  Lock();
  Unlock();
  m_storageReady = m_saveQueue != nullptr;
}

GameOptions GameProfile::GetAppliedOptions() {
  ProfileHold hold(m_lock);
  return m_applied;
}

s32 GameProfile::GetRemap(s32 slot, s32 set) {
  ProfileHold hold(m_lock);
  return m_current.GetRemap(slot, set);
}

void GameProfile::SetRemap(s32 value, s32 slot, s32 set) {
  ProfileHold hold(m_lock);
  m_current.SetRemap(value, slot, set);
}

// Run this before current is copied to applied; after the copy the comparisons find no difference
// and nothing is pushed for gamma or sound.
void GameProfile::ApplyOptions() {
  ProfileHold hold(m_lock);
  if (m_current.Brightness != m_applied.Brightness) {
    // A brightness of 0.5 gives a gamma of 1.0.
    if (SceneGraph* scene = SceneGraph::Get()) scene->SetGamma(2.0f * m_current.Brightness);
  }
  if (m_current.VoiceVolume != m_applied.VoiceVolume) SetProfileCategoryVolume("Voice", m_current.VoiceVolume);
  // One option drives two sound categories, so both must be set together to stay equal.
  if (m_current.FXVolume != m_applied.FXVolume) {
    SetProfileCategoryVolume("FX", m_current.FXVolume);
    SetProfileCategoryVolume("UI", m_current.FXVolume);
  }
  if (m_current.MusicVolume != m_applied.MusicVolume) SetProfileCategoryVolume("music", m_current.MusicVolume);
  // The input mapping's remaps are this profile's current record.
  ResolveRemapConflicts();
  RebuildRemapUsage();
  ApplyDisplayOptions(m_current);
}

void GameProfile::SaveOptions() {
  ProfileHold hold(m_lock);
  if (m_saveQueue != nullptr) m_saveQueue->QueueOptions(m_current);
  ApplyOptions();
  m_applied = m_current;
}

// Defaults go in first so that a failed read, or no queue at all, still leaves a complete record
// to apply.
bool GameProfile::LoadOptions() {
  ProfileHold hold(m_lock);
  m_current.SetDefaults();
  bool read = m_saveQueue != nullptr && m_saveQueue->LoadOptions(&m_current);
  m_optionsFromFile = read;
  ApplyOptions();
  m_applied = m_current;
  return read;
}

// The campaign choice is recorded before the queue is checked, so it changes even when the call
// answers false. A null name, or one other than exactly "autodlc.sav", selects the first campaign.
bool GameProfile::WriteSaveText(const char* name, const String& text) {
  ProfileHold hold(m_lock);
  SaveSlotSelection::Get().secondCampaign = name != nullptr && std::strcmp(name, "autodlc.sav") == 0;
  if (m_saveQueue == nullptr || m_netProfile == nullptr) return false;
  return m_saveQueue->QueueSlotSave(name, text);
}

bool GameProfile::ReadSaveText(const char* name, String* text) {
  ProfileHold hold(m_lock);
  if (m_saveQueue == nullptr || m_netProfile == nullptr) return false;
  return m_saveQueue->LoadSlot(name, text);
}

bool GameProfile::HasSaveSlot(s32 slot) { return HasSlotFile("LV_save_%d", slot); }

bool GameProfile::HasSaveSlotDLC(s32 slot) { return HasSlotFile("LV_DLC_save_%d", slot); }

void GameProfile::Update(f32 dt) {
  ProfileHold hold(m_lock);
  if (m_saveQueue != nullptr) m_saveQueue->Update(dt);
}

void GameProfile::ResetLeaderboardView() {
  ProfileHold hold(m_lock);
  // The view keeps no statistics or state of its own yet: nothing to clear.
}

// A true flag stops here and the owner hears nothing. ResetLeaderboardView takes the lock a second
// time, which the recursive mutex allows.
void GameProfile::OnProfileStateChanged(bool flag, s32 a, s32 b) {
  if (flag) return;
  Lock();
  if (m_leaderboard != nullptr) ResetLeaderboardView();
  Unlock();
  if (m_owner != nullptr) m_owner->OnProfileStateChanged(false, a, b);
}

void GameProfile::OnControllerLost() {
  if (m_owner != nullptr) m_owner->OnControllerLost();
}

void* GameProfile::GetOwnerData() { return m_owner != nullptr ? m_owner->GetOwnerData() : nullptr; }

GameLeaderboard* GameProfile::CreateLeaderboard() { return new GameLeaderboard; }
