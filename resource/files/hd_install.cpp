/*
 * Answers whether a file has a copy in the target folder and lets an already open file move over
 * to that copy. Start marks the items finished and calls Poll, which closes the run and raises
 * m_ready; LookupInstalled gives a final answer only after that. HdInstalledFile forwards reads
 * and positions to the file it holds, and SwitchToInstalled asks LookupInstalled which file that
 * should be. Once it has a final answer it does not ask again.
 */
#include "resource/files/hd_install.h"

#include <cstdio>

#include "platform/clock.h"
#include "resource/files/file_roots.h"
#include "resource/files/win32_file.h"

// --- HdInstallManager -----------------------------------------------------

HdInstallManager& HdInstallManager::Get() {
  // C++ builds this local once, on the first call, even when several threads arrive together.
  static HdInstallManager manager;
  return manager;
}

HdInstallManager::HdInstallManager() = default;

HdInstallManager::~HdInstallManager() = default;

bool HdInstallManager::Start() {
  m_state = kState_Started;
  m_startTime = m_currentTime = plat::ReadTimeStampCounter();
  m_bytesDone.store(0);
  m_bytesTotal.store(0);
  // Nothing is copied on this platform: every item counts as finished
  // without success.
  for (Item& item : m_items) {
    item.state = 2;
    item.success = false;
  }
  // With the finished count equal to the item count, the Poll below can close the run at once;
  // with no items the test is 0 >= 0.
  m_finishedItems.store(m_items.Count());
  Poll(nullptr, nullptr);
  return m_state != kState_Failed;
}

bool HdInstallManager::Poll(u64* bytesDone, u64* bytesTotal) {
  if (bytesDone) *bytesDone = m_bytesDone.load();
  if (bytesTotal) *bytesTotal = m_bytesTotal.load();
  if (m_state == kState_Started) m_currentTime = plat::ReadTimeStampCounter();
  // m_done lets this branch run once, so m_ready goes from 0 to 1 and a later Start does not raise
  // it again.
  if (!m_done && m_state == kState_Started && m_finishedItems.load() >= m_items.Count()) {
    m_done = true;
    m_items.SetCount(0, true);
    // Readers trust the installed set only after they see the counter.
    m_ready.fetch_add(1, std::memory_order_release);
    m_sourceFolder.SetCapacity(0);
    m_secondSourceFolder.SetCapacity(0);
  }
  return m_done;
}

int HdInstallManager::LookupInstalled(const char* path, char* out) {
  if (m_ready.load(std::memory_order_acquire) == 0) return kLookup_NotReady;
  if (!path) return kLookup_NotInstalled;
  const char* name = FileNamePart(path);
  for (const String& installed : m_installed) {
    // Just the FileNamePart of the path is compared, so the entries of m_installed must carry no
    // folder.
    if (PathsEqual(installed.CStr(), name, kMaxPath)) {
      int n = std::snprintf(out, kMaxPath, "%s%c%s", m_targetFolder.CStr(), '/', name);
      // snprintf returns the length it wanted to write, so kMaxPath or more means the path was
      // cut. Such a copy counts as not installed.
      if (n < 0 || u32(n) >= kMaxPath) return kLookup_NotInstalled;
      return kLookup_Installed;
    }
  }
  return kLookup_NotInstalled;
}

// --- HdInstalledFile ------------------------------------------------------

HdInstalledFile::HdInstalledFile(File* open, HdInstallManager* manager, u32 flags)
    : m_manager(manager), m_file(open), m_flags(flags) {
  m_kind = kKind_InstalledWrapper;
  if (open) SetName(open->GetName());
}

HdInstalledFile::~HdInstalledFile() { delete m_file; }

// Clearing m_file keeps the destructor from deleting a file the caller now owns. Afterwards Read
// answers kFileError_Other, and Seek, Tell and GetSize answer -1.
File* HdInstalledFile::ReleaseOpenFile() {
  File* file = m_file;
  m_file = nullptr;
  return file;
}

bool HdInstalledFile::SwitchToInstalled() {
  if (m_switched) return true;
  if (!m_file || !m_manager) return false;
  char installed[kMaxPath];
  switch (m_manager->LookupInstalled(m_file->GetName(), installed)) {
    case HdInstallManager::kLookup_Installed: {
      // The copy is opened before the current file is given up, so a copy
      // that cannot be opened leaves the wrapper reading the original.
      File* copy = Win32OpenFile(installed, m_flags);
      if (copy) {
        delete m_file;
        m_file = copy;
        SetName(copy->GetName());
      }
      // Set even when the copy did not open, so a failing open is not repeated on later calls.
      m_switched = true;
      return true;
    }
    case HdInstallManager::kLookup_NotInstalled:
      m_switched = true;
      return true;
    // m_switched stays false here, so the next call asks the manager again.
    default:
      return false;
  }
}

s32 HdInstalledFile::Read(void* buffer, u32 count) { return m_file ? m_file->Read(buffer, count) : kFileError_Other; }

s32 HdInstalledFile::Write(const void*, u32) { return kFileError_Other; }

s64 HdInstalledFile::Seek(s64 offset, int origin) { return m_file ? m_file->Seek(offset, origin) : -1; }

s64 HdInstalledFile::Tell() { return m_file ? m_file->Tell() : -1; }

s64 HdInstalledFile::GetSize() { return m_file ? m_file->GetSize() : -1; }

void HdInstalledFile::SetSize(s64) {}

u64 HdInstalledFile::GetTime() { return 0; }

int HdInstalledFile::Flush() { return 1; }

u32 HdInstalledFile::GetAlignment() { return 1; }

bool HdInstalledFile::IsReady() { return m_file ? m_file->IsReady() : true; }

s32 HdInstalledFile::Wait() { return m_file ? m_file->Wait() : 0; }

s32 HdInstalledFile::GetSortId() { return m_file ? m_file->GetSortId() : -1; }
