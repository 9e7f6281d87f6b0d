// Hard-disk install: the manager that would copy pack files and sound banks
// to the hard disk, and HdInstalledFile, the file that switches to such a
// copy once it exists.
//
// In this system no install item is ever listed: Start finishes at once,
// after which every lookup answers "not installed" (2) and files opened
// with the install redirect (0x20000) open their own path. Before Start,
// lookups answer "not ready" (0) and such files are wrapped in an
// HdInstalledFile that asks again before each scheduled read.
//
// Ownership: one manager, made on first use (with the file roots) and
// destroyed at exit. An HdInstalledFile owns the file it has open.
// Threads: Start and Poll run on the main thread; LookupInstalled may be
// called from any thread (the ready counter is published with release and
// read with acquire order, so a reader that sees it sees the finished set).
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "resource/files/file.h"

class HdInstallManager {
public:
  enum State : u32 {
    kState_Idle = 0,
    kState_Started = 3,
    kState_Failed = 4,
  };
  enum Lookup : int {
    kLookup_NotReady = 0,
    kLookup_Installed = 1,
    kLookup_NotInstalled = 2,
  };

  // One copy request: its file, expected size, source folder choice, state
  // (2 when done) and success byte.
  struct Item {
    String name;
    u64 size = 0;
    bool secondSource = false;
    u8 state = 0;
    bool success = false;
  };

  static HdInstallManager& Get();

  HdInstallManager();
  ~HdInstallManager();
  HdInstallManager(const HdInstallManager&) = delete;
  HdInstallManager& operator=(const HdInstallManager&) = delete;

  // True unless the manager has failed.
  bool Start();
  // Reports the byte counters; true once finished.
  bool Poll(u64* bytesDone, u64* bytesTotal);
  // 0 not ready, 1 installed (`out`, kMaxPath bytes, gets the copy's path),
  // 2 not installed.
  int LookupInstalled(const char* path, char* out);

  State GetState() const { return m_state; }

private:
  State m_state = kState_Idle;
  bool m_done = false;
  Array<Item> m_items;
  String m_sourceFolder;
  String m_secondSourceFolder;
  String m_targetFolder;
  std::atomic<s32> m_ready{0};
  Array<String> m_installed;  // file names, compared ignoring case
  std::atomic<u32> m_finishedItems{0};
  std::atomic<u64> m_bytesDone{0};
  std::atomic<u64> m_bytesTotal{0};
  u64 m_startTime = 0;
  u64 m_currentTime = 0;
};

template <>
struct IsRelocatable<HdInstallManager::Item> : std::true_type {};

// A file opened with the install redirect before the manager was ready.
// Reads and positions go to the file it has open; writing is refused (-1);
// SetSize and Flush do nothing; GetTime answers 0 and GetAlignment 1.
class HdInstalledFile : public File {
public:
  // Takes ownership of `open`. `flags` are the open flags used for it
  // (without the redirect), used again to open an installed copy.
  HdInstalledFile(File* open, HdInstallManager* manager, u32 flags);
  ~HdInstalledFile() override;

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override;
  s64 GetSize() override;
  void SetSize(s64 size) override;
  u64 GetTime() override;
  int Flush() override;
  u32 GetAlignment() override;
  bool IsReady() override;
  s32 Wait() override;
  s32 GetSortId() override;

  // True once the decision is made (on the installed copy, or staying on
  // the file already open); false while the manager is not ready.
  bool SwitchToInstalled();
  File* GetOpenFile() const { return m_file; }
  // Hands the open file to the caller, who then deletes this wrapper.
  File* ReleaseOpenFile();

private:
  HdInstallManager* m_manager;
  File* m_file;
  bool m_switched = false;
  u32 m_flags;
};
