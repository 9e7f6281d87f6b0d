// GameProfile: the local player's profile. It holds the options record in
// two copies, the one scripts and menus edit (current) and the one last
// pushed to the other systems (applied); pushes brightness, sound volumes,
// key remaps and display options; owns the save queue and through it
// reads and writes "options.sav" and the campaign's save texts; answers
// which save slots exist; and passes the network profile's notices on to
// its owner.
//
// Ownership: the session manager creates one on first use (then Init),
// updates it once per frame and deletes it at shutdown. With Init flag
// 0x800 (storage off) there is no save queue for the profile's whole life:
// nothing is read or written and the save texts answer false.
// Threads: main thread; a recursive lock guards every operation on the
// options, the queue and the leaderboard view, and callers outside take it
// too (Lock/Unlock). OnProfileStateChanged releases it before it calls the
// owner.
// Failures: save texts answer false; reading errors are shown by the
// queue. Remap slots or sets out of range read 0 and are not written.
#pragma once

#include <mutex>

#include "app/input/game_options.h"
#include "core/text/string.h"
#include "core/types.h"

class GameLeaderboard;
class GameProfileCallbacks;
class NetProfile;
class SaveQueue;

// How the network profile reports to its owner. The base does nothing.
class NetProfileCallbacks {
public:
  virtual ~NetProfileCallbacks() = default;
  virtual void OnProfileStateChanged(bool, s32, s32) {}
  virtual void OnControllerLost() {}
  virtual void OnProfileIdle() {}
  virtual void OnProfileNotice(s32) {}
  virtual bool OnProfileQuery() { return false; }
  virtual const String& GetText() { return m_text; }
  virtual void* GetOwnerData() { return nullptr; }

private:
  String m_text;
};

class GameProfile : public NetProfileCallbacks {
public:
  enum : u32 { kInit_StorageOff = 0x800 };

  GameProfile(s32 controllerIndex, GameProfileCallbacks* owner);
  ~GameProfile() override;
  GameProfile(const GameProfile&) = delete;
  GameProfile& operator=(const GameProfile&) = delete;

  void Init(u32 flags);
  void Update(f32 dt);

  // The record callers change before ApplyOptions, SaveOptions or
  // LoadOptions.
  GameOptions& GetCurrentOptions() { return m_current; }
  GameOptions GetAppliedOptions();

  s32 GetRemap(s32 slot, s32 set);
  void SetRemap(s32 value, s32 slot, s32 set);

  // Pushes the values that differ from the applied record (gamma, the
  // sound categories), then always the remaps and the display options.
  // Does not copy current to applied.
  void ApplyOptions();
  // The current record becomes the applied record (under the lock).
  void TakeCurrentAsApplied() {
    Lock();
    m_applied = m_current;
    Unlock();
  }
  // Queues the current record for "options.sav" (when storage is on),
  // applies it and makes it the applied record.
  void SaveOptions();
  // Defaults, read "options.sav" over them (when storage is on), apply and
  // make them the applied record. True when the file was read.
  bool LoadOptions();
  void RefreshStorage();
  // Whether the last LoadOptions read "options.sav" (else defaults).
  bool OptionsCameFromFile() const { return m_optionsFromFile; }

  bool WriteSaveText(const char* name, const String& text);
  bool ReadSaveText(const char* name, String* text);

  static bool HasSaveSlot(s32 slot);
  static bool HasSaveSlotDLC(s32 slot);
  static bool IsSignedInPlayer(s32 player) { return player == 0 || player == 1; }

  void ResetLeaderboardView();

  void OnProfileStateChanged(bool flag, s32 a, s32 b) override;
  void OnControllerLost() override;
  void* GetOwnerData() override;

  virtual GameLeaderboard* CreateLeaderboard();
  virtual void OnInitialised() {}

  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

  SaveQueue* GetSaveQueue() const { return m_saveQueue; }
  bool IsStorageReady() const { return m_storageReady; }
  bool IsStorageOff() const { return m_storageOff; }
  NetProfile* GetNetProfile() const { return m_netProfile; }
  GameLeaderboard* GetLeaderboardView() const { return m_leaderboard; }
  s32 GetControllerIndex() const { return m_controllerIndex; }
  // Written and read by the session manager only.
  s32 stateChangeLevel = 0;

private:
  SaveQueue* m_saveQueue = nullptr;
  bool m_storageReady = false;
  NetProfile* m_netProfile = nullptr;
  s32 m_controllerIndex;
  GameProfileCallbacks* m_owner;
  GameLeaderboard* m_leaderboard = nullptr;
  bool m_storageOff = false;
  bool m_optionsFromFile = false;
  GameOptions m_current;
  GameOptions m_applied;
  std::recursive_mutex m_lock;
};
