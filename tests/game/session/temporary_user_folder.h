// A temporary user folder for tests that write saves: while it lives, file
// roots 4 (saves) and 6 (profile) point at it and the save-slot selection
// starts clean; afterwards the old roots come back, the selection is reset
// and the folder goes with everything in it.
#pragma once

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "game/session/save_files.h"
#include "resource/files/file_roots.h"

class TemporaryUserFolder {
public:
  TemporaryUserFolder() {
    char folder[] = "/tmp/kw_user_XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    m_path = folder;
    const char* user = GetFileRoot(kFileRoot_User);
    const char* profile = GetFileRoot(kFileRoot_User2);
    m_oldUser = user != nullptr ? user : "";
    m_oldProfile = profile != nullptr ? profile : "";
    m_ready = SetFileRoot(kFileRoot_User, m_path.c_str()) && SetFileRoot(kFileRoot_User2, m_path.c_str());
    SaveSlotSelection::Get() = SaveSlotSelection();
  }
  ~TemporaryUserFolder() {
    SaveSlotSelection::Get() = SaveSlotSelection();
    if (m_path.empty()) return;
    SetFileRoot(kFileRoot_User, m_oldUser.c_str());
    SetFileRoot(kFileRoot_User2, m_oldProfile.c_str());
    ::nftw(m_path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TemporaryUserFolder(const TemporaryUserFolder&) = delete;
  TemporaryUserFolder& operator=(const TemporaryUserFolder&) = delete;

  // False when the folder could not be made or the roots not set.
  bool IsReady() const { return m_ready; }
  const std::string& Path() const { return m_path; }
  std::string PathOf(const std::string& name) const { return m_path + "/" + name; }

private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_path;
  std::string m_oldUser;
  std::string m_oldProfile;
  bool m_ready = false;
};
