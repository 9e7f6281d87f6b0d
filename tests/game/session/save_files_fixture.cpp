/*
 * Gives each save test its own temporary folder and resets the process-wide state that saves
 * touch: message boxes, file backups, the indicator hook, injected file faults and the global
 * simulation. SetUp installs these and TearDown takes them away again, so nothing carries over
 * into the next test. The file helpers use stdio and directory calls directly, which lets a test
 * compare what is on disk without going through the save code it checks.
 */
#include "tests/game/session/save_files_fixture.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "platform/file_system.h"
#include "resource/files/file_roots.h"
#include "ui/screens/message_box_queue.h"

namespace {

void SaveFixtureIndicator(bool saving) { SaveIndicatorCalls().push_back(saving); }

}  // namespace

// One list for the whole process, which is why SetUp empties it.
std::vector<bool>& SaveIndicatorCalls() {
  static std::vector<bool> calls;
  return calls;
}

void SaveFilesFixture::SetUp() {
  m_user = new TemporaryUserFolder();
  // A fatal failure here skips the test body, but TearDown still runs.
  ASSERT_TRUE(m_user->IsReady());
  m_folder = m_user->Path();
  ClearMessageBoxQueue();
  ForgetSaveFileBackups();
  SaveIndicatorCalls().clear();
  SaveIndicatorHook = &SaveFixtureIndicator;
  plat::ClearFileFaults();
  SimulationManager::SetGlobal(&m_simulation);
  m_simulation.SetLevelLoaded(true);
}

void SaveFilesFixture::TearDown() {
  // Unset first, since the simulation is a member that dies with the fixture.
  SimulationManager::SetGlobal(nullptr);
  plat::ClearFileFaults();
  SaveIndicatorHook = nullptr;
  ClearMessageBoxQueue();
  ForgetSaveFileBackups();
  delete m_user;
  m_user = nullptr;
}

void SaveFilesFixture::PutFile(const std::string& name, const std::string& bytes) const {
  FILE* file = std::fopen(PathOf(name).c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// An empty file gives an empty string, so it can be told from a missing one.
std::string SaveFilesFixture::FileBytes(const std::string& name) const {
  FILE* file = std::fopen(PathOf(name).c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return out;
}

bool SaveFilesFixture::Exists(const std::string& name) const {
  struct stat st;
  return ::stat(PathOf(name).c_str(), &st) == 0;
}

std::vector<std::string> SaveFilesFixture::FolderNames() const {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(m_folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string LittleEndianWord(unsigned value) {
  std::string bytes(4, '\0');
  // Lowest byte first: 0x4B575046 becomes 46 50 57 4B.
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string OptionsFileBytes(const std::string& text, unsigned tag, unsigned version) {
  std::string bytes = LittleEndianWord(tag) + LittleEndianWord(version);
  // An empty text has no zero byte either, so the file is 12 bytes; "abc" gives a count of 4 and
  // 16 bytes.
  if (text.empty()) return bytes + LittleEndianWord(0);
  return bytes + LittleEndianWord(unsigned(text.size() + 1)) + text + std::string(1, '\0');
}
