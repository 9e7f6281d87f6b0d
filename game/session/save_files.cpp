#include "game/session/save_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "platform/file_system.h"
#include "resource/files/file_roots.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr u64 kSaveFileEpochDelta = 11644473600ull;

// The last write's failure, for the log (GetSaveFileFailureText).
thread_local char t_failure[200] = "";
thread_local bool t_unsynced = false;

void ClearSaveFailure() {
  t_failure[0] = '\0';
  t_unsynced = false;
}

// Notes the step that failed with the system's text of the last file
// error; the first note of a write stays (later steps only clean up).
void NoteSaveFailure(const char* step, bool systemError = true) {
  if (t_failure[0] != '\0') return;
  const int error = systemError ? plat::LastFileErrno() : 0;
  if (error != 0)
    std::snprintf(t_failure, sizeof t_failure, "%s: %s", step, std::strerror(error));
  else
    std::snprintf(t_failure, sizeof t_failure, "%s", step);
}

u32 SaveStatusOfWriteError(int error) {
  return error == ENOSPC || error == EDQUOT ? kSaveStatus_NoFreeSpace : kSaveStatus_DataAccess;
}

// The folder part of a full path ("." when there is none).
void SaveFileFolderOf(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(folder, ".");
    return;
  }
  size_t n = size_t(slash - path);
  if (n == 0) n = 1;  // the file-system root
  std::memcpy(folder, path, n);
  folder[n] = '\0';
}

// Opens a file under a root for reading; -1 when it cannot.
int OpenSaveFileForReading(int root, const char* name) {
  char path[kMaxPath];
  if (name == nullptr || BuildFilePath(name, path, root) == nullptr) return -1;
  plat::FileOpenMode mode;
  mode.read = true;
  mode.shareRead = true;
  return plat::OpenFile(path, mode);
}

// A file waiting for its backup (see MarkSaveSlotFileForBackup and
// MarkProfileFileForBackup).
struct SaveFileBackup {
  bool pending = false;
  char name[kMaxPath] = {};
};
SaveFileBackup g_slotBackup;
SaveFileBackup g_profileBackup;

// Keeps the file `name` of file root `root` as "<name>.bad"; 0 or the
// status word. A copy leaves the file itself in place until the new one
// replaces it; a file that cannot be read into memory is moved aside
// instead, which keeps its bytes just the same.
u32 BackUpSaveFile(int root, const char* name) {
  char path[kMaxPath];
  char bad[kMaxPath];
  if (BuildFilePath(name, path, root) == nullptr) {
    NoteSaveFailure("the path is too long");
    return kSaveStatus_DataAccess;
  }
  if (!plat::PathExists(path)) return kSaveStatus_None;  // nothing left to keep
  if (std::snprintf(bad, sizeof(bad), "%s.bad", name) >= int(sizeof(bad))) {
    NoteSaveFailure("the path is too long");
    return kSaveStatus_DataAccess;
  }

  const int fd = OpenSaveFileForReading(root, name);
  const s64 size = fd >= 0 ? plat::GetFileSize(fd) : -1;
  if (fd >= 0 && size >= 0 && size <= s64(kMaxSaveFileSize)) {
    Array<u8> bytes(kMEMTAG_TitleMisc);
    bytes.SetCount(u32(size));
    const s64 got = size == 0 ? 0 : plat::ReadFile(fd, bytes.Data(), u64(size));
    plat::CloseFile(fd);
    if (got == size) {
      const u32 status = ReplaceSaveFile(root, bad, bytes.Data(), u32(size), nullptr);
      if (status != kSaveStatus_None) {
        // The copy's own text says what failed; which file it was goes first.
        char failure[kMaxPath + sizeof t_failure + 64];
        std::snprintf(failure, sizeof failure, "the damaged file could not be kept as %s (%s)", bad, t_failure);
        std::snprintf(t_failure, sizeof t_failure, "%.*s", int(sizeof t_failure) - 1, failure);
      }
      return status;
    }
  } else if (fd >= 0) {
    plat::CloseFile(fd);
  }
  char badPath[kMaxPath];
  char folder[kMaxPath];
  if (BuildFilePath(bad, badPath, root) == nullptr || !plat::RenameFile(path, badPath)) {
    NoteSaveFailure("the damaged file could not be moved aside");
    return kSaveStatus_DataAccess;
  }
  SaveFileFolderOf(path, folder);
  if (plat::SyncFolder(folder)) return kSaveStatus_None;
  NoteSaveFailure("the folder could not be synced after the damaged file was moved aside");
  return kSaveStatus_DataAccess;
}

// Marks `name` of `root` when the file is there.
void MarkForBackup(SaveFileBackup& backup, int root, const char* name) {
  char path[kMaxPath];
  if (name == nullptr || BuildFilePath(name, path, root) == nullptr || !plat::PathExists(path)) return;
  std::snprintf(backup.name, sizeof(backup.name), "%s", name);
  backup.pending = true;
}

// Makes the backup `backup` waits for when it is of `name`; 0 or the
// status word.
u32 BackUpIfMarked(SaveFileBackup& backup, int root, const char* name) {
  if (!backup.pending || name == nullptr || std::strcmp(backup.name, name) != 0) return kSaveStatus_None;
  const u32 status = BackUpSaveFile(root, name);
  if (status == kSaveStatus_None) backup.pending = false;
  return status;
}

}  // namespace

void MarkSaveSlotFileForBackup() { MarkForBackup(g_slotBackup, kFileRoot_User, GetSaveSlotFileName()); }

bool IsSaveSlotBackupPending() { return g_slotBackup.pending; }

void MarkProfileFileForBackup(const char* name) { MarkForBackup(g_profileBackup, kFileRoot_User2, name); }

bool IsProfileFileBackupPending() { return g_profileBackup.pending; }

u32 BackUpMarkedProfileFile(const char* name) {
  ClearSaveFailure();
  return BackUpIfMarked(g_profileBackup, kFileRoot_User2, name);
}

void ForgetSaveFileBackups() {
  g_slotBackup = SaveFileBackup();
  g_profileBackup = SaveFileBackup();
}

SaveSlotSelection& SaveSlotSelection::Get() {
  static SaveSlotSelection selection;
  return selection;
}

const char* GetSaveSlotFileName() {
  static char name[kMaxPath];
  const SaveSlotSelection& s = SaveSlotSelection::Get();
  const char* format = s.secondCampaign && !s.mainCampaignOverride ? "LV_DLC_save_%d" : "LV_save_%d";
  std::snprintf(name, sizeof(name), format, s.slot);
  return name;
}

u32 GetSaveSlotFileSize(const char* fileName) {
  int fd = OpenSaveFileForReading(kFileRoot_User, fileName);
  if (fd < 0) return 0;
  s64 size = plat::GetFileSize(fd);
  plat::CloseFile(fd);
  if (size <= 0) return 0;
  return size > s64(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(size);
}

u64 GetSaveSlotFileTime(const char* fileName) {
  int fd = OpenSaveFileForReading(kFileRoot_User, fileName);
  if (fd < 0) return 0;
  u64 time = plat::GetFileTime(fd);
  plat::CloseFile(fd);
  u64 seconds = time / 10000000ull;
  return seconds >= kSaveFileEpochDelta ? seconds - kSaveFileEpochDelta : 0;
}

const char* GetSaveFileFailureText() { return t_failure; }

bool SaveFileWasLeftUnsynced() { return t_unsynced; }

u32 ReplaceSaveFile(int root, const char* name, const void* data, u32 size, bool* opened) {
  if (opened != nullptr) *opened = false;
  char path[kMaxPath];
  char temp[kMaxPath];
  char folder[kMaxPath];
  ClearSaveFailure();
  if (name == nullptr || BuildFilePath(name, path, root) == nullptr ||
      std::snprintf(temp, sizeof(temp), "%s.tmp", path) >= int(sizeof(temp))) {
    NoteSaveFailure("the path is too long");
    return kSaveStatus_DataAccess;
  }
  SaveFileFolderOf(path, folder);
  char folderSlash[kMaxPath + 1];
  std::snprintf(folderSlash, sizeof(folderSlash), "%s/", folder);
  CreateFolders(folderSlash);

  plat::FileOpenMode mode;
  mode.write = true;
  mode.create = plat::FileCreate::CreateAlways;
  int fd = plat::OpenFile(temp, mode);
  if (fd < 0) {
    NoteSaveFailure("the temporary file could not be created");
    return kSaveStatus_DataAccess;
  }
  if (opened != nullptr) *opened = true;

  // Any failure before the rename leaves the old file untouched; the
  // half-written temporary file goes.
  u32 status = kSaveStatus_None;
  s64 written = size == 0 ? 0 : plat::WriteFile(fd, data, size);
  if (written != s64(size)) {
    // A full disk shows as ENOSPC (the service retries short counts); a
    // short count without an error is a device that gave up.
    status = written < 0 ? SaveStatusOfWriteError(plat::LastFileErrno()) : u32(kSaveStatus_DataAccess);
    if (written < 0)
      NoteSaveFailure(status == kSaveStatus_NoFreeSpace ? "the disk is full" : "the data could not be written");
    else
      NoteSaveFailure("the device stopped taking data", false);  // a short count sets no error
  } else if (!plat::SyncFile(fd)) {
    status = SaveStatusOfWriteError(plat::LastFileErrno());
    NoteSaveFailure("the file could not be synced");
  }
  plat::CloseFile(fd);
  if (status == kSaveStatus_None && !plat::RenameFile(temp, path)) {
    status = kSaveStatus_DataAccess;
    NoteSaveFailure("the new file could not replace the old one");
  }
  if (status != kSaveStatus_None) {
    plat::RemoveFile(temp);
    return status;
  }
  // The new file is in place and is what a reader sees: it is written.
  // Without the folder sync a power cut could still bring back the old
  // entry, which the caller tells.
  if (!plat::SyncFolder(folder)) {
    NoteSaveFailure("the folder could not be synced");
    t_unsynced = true;
  }
  return kSaveStatus_None;
}

u32 WriteSaveSlotFile(u32 tag, u32 version, const String& payload) {
  const char* name = GetSaveSlotFileName();
  ClearSaveFailure();
  // The unread file stays where it is until its copy is safe.
  const u32 backup = BackUpIfMarked(g_slotBackup, kFileRoot_User, name);
  if (backup != kSaveStatus_None) return backup;
  const u32 length = payload.Length();
  Array<u8> buffer(kMEMTAG_TitleMisc);
  buffer.SetCount(8 + length);
  std::memcpy(buffer.Data(), &tag, 4);
  std::memcpy(buffer.Data() + 4, &version, 4);
  if (length != 0) std::memcpy(buffer.Data() + 8, payload.CStr(), length);
  return ReplaceSaveFile(kFileRoot_User, name, buffer.Data(), buffer.Count(), nullptr);
}

bool ReadSaveSlotFile(u32* tag, u32* version, String* payload) {
  const char* name = GetSaveSlotFileName();
  u32 size = GetSaveSlotFileSize(name);
  if (size < 8 || size > kMaxSaveFileSize) return false;
  int fd = OpenSaveFileForReading(kFileRoot_User, name);
  if (fd < 0) return false;
  Array<u8> buffer(kMEMTAG_TitleMisc);
  buffer.SetCount(size);
  s64 got = plat::ReadFile(fd, buffer.Data(), size);
  plat::CloseFile(fd);
  if (got != s64(size)) return false;
  std::memcpy(tag, buffer.Data(), 4);
  std::memcpy(version, buffer.Data() + 4, 4);
  // The payload is exactly its counted bytes.
  payload->SetText(size > 8 ? reinterpret_cast<const char*>(buffer.Data() + 8) : nullptr, s32(size - 8));
  return true;
}

void DeleteAllSaveFiles() {
  Array<String> names(kMEMTAG_TitleMisc);
  if (!FindFiles("", kFileRoot_User, names, "*.sav", false)) return;
  for (u32 i = 0; i < names.Count(); ++i) {
    char path[kMaxPath];
    if (BuildFilePath(names[i].CStr(), path, kFileRoot_User) != nullptr) plat::RemoveFile(path);
  }
}
