/*
 * Turns a path and a root number into a full path and opens, tests or lists what lies there.
 * BuildFilePath is the common step for File::Open, FindFiles, FileStat and FileExists, while
 * CreateFolders and DeleteFolderTree use the path they are given. The shared state is g_roots,
 * which is read and written without a lock, so the roots must be settled before other threads use
 * paths.
 */
#include "resource/files/file_roots.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/string.h"
#include "platform/file_system.h"
#include "resource/files/file.h"
#include "resource/files/hd_install.h"
#include "resource/files/win32_file.h"
#include "resource/io/scheduled_file.h"

namespace {

// The console defaults are in place from program load on, so code that
// runs before the application sets its folders sees them.
char g_roots[kFileRoot_Count][kMaxPath] = {"", "", "360fs/write", "XboxDrive/D", ".", "", ""};
bool g_rootsSetUp = false;
std::atomic<bool> g_diskErrorShowing{false};

const char* const kDataFolders[8] = {
    "Win/Munged", "Win/Cache", "Unmunged", "Win/Packs", "Data", "SourceData", "XPCache", "",
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// PathsEqual and HashPath both fold through here, so names that compare equal over their whole
// length also hash alike, as "Data\A" and "data/a" do. Letters outside A to Z keep their case.
char FoldPathChar(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

// A drive letter and a colon, or a leading separator.
bool IsAbsolutePath(const char* path) {
  return path && ((path[0] && path[1] == ':') || IsSeparator(path[0]));
}

// "/", "X:" or "X:/": the top of a file system.
bool IsFileSystemTop(const char* path) {
  if (IsSeparator(path[0])) {
    // A run such as "//" still counts as the top; one other character makes it an ordinary path.
    for (const char* p = path; *p; ++p)
      if (!IsSeparator(*p)) return false;
    return true;
  }
  return path[0] && path[1] == ':' && (path[2] == 0 || (IsSeparator(path[2]) && path[3] == 0));
}

// "%s%c%s" with "/" into a kMaxPath buffer; false when it does not fit.
bool JoinPath(char* out, const char* folder, const char* name) {
  // snprintf returns the length it wanted to write, so 259 characters are the most that fit beside
  // the terminator.
  int n = std::snprintf(out, kMaxPath, "%s%c%s", folder, '/', name);
  return n >= 0 && u32(n) < kMaxPath;
}

// DeleteFolderTree gathers the full listing here before it deletes anything. Files and folders are
// kept apart because they are removed in different ways.
struct FolderEntries {
  Array<String> files;
  Array<String> folders;
};

void CollectEntry(void* context, const char* name, bool isFolder) {
  FolderEntries* entries = static_cast<FolderEntries*>(context);
  (isFolder ? entries->folders : entries->files).PushBack(String(name));
}

void AppendName(void* context, const char* name, bool) {
  static_cast<Array<String>*>(context)->PushBack(String(name));
}

}  // namespace

const char* DataFolderName(int index) {
  if (index < 0 || index >= 8) return nullptr;
  return kDataFolders[index];
}

void SetPlatformRoots() {
  g_rootsSetUp = true;
  std::strcpy(g_roots[kFileRoot_Write], "360fs/write");
  std::strcpy(g_roots[kFileRoot_ConsoleDrive], "XboxDrive/D");
  std::strcpy(g_roots[kFileRoot_User], ".");
  SetDefaultFileAlignment(plat::GetSectorSize());
}

bool SetFileRoot(int root, const char* text) {
  if (root <= kFileRoot_Default || root >= kFileRoot_Count || root == kFileRoot_Absolute) return false;
  // Normalising into a local buffer leaves the old root untouched when the text is too long. Null
  // text clears the root.
  char normal[kMaxPath];
  if (!NormalizePath(text ? text : "", normal)) return false;
  size_t length = std::strlen(normal);
  // "a/b/" and "a/b" name the same root; "/" and "C:/" keep their slash.
  if (length > 1 && normal[length - 1] == '/' && !IsFileSystemTop(normal)) normal[length - 1] = 0;
  std::strcpy(g_roots[root], normal);
  return true;
}

const char* GetFileRoot(int root) {
  if (root < 0 || root >= kFileRoot_Count) return nullptr;
  return g_roots[root];
}

// Writing never overtakes reading, so path and out may be the same buffer. The terminator is
// written only on success; after a null result, out must not be read as text.
char* NormalizePath(const char* path, char* out) {
  if (!path || !out) return nullptr;
  u32 length = 0;
  bool afterSeparator = false;
  for (const char* p = path; *p; ++p) {
    char c = *p;
    if (IsSeparator(c)) {
      if (afterSeparator) continue;
      afterSeparator = true;
      c = '/';
    } else {
      afterSeparator = false;
    }
    if (length + 1 >= kMaxPath) return nullptr;  // no room for it and the terminator
    out[length++] = c;
  }
  out[length] = 0;
  return out;
}

char* BuildFilePath(const char* path, char* buffer, int root) {
  if (!path || !buffer) return nullptr;
  char normal[kMaxPath];
  if (!NormalizePath(path, normal)) return nullptr;
  if (IsAbsolutePath(normal))
    root = kFileRoot_Absolute;
  else if (root == kFileRoot_Default)
    root = kFileRoot_Write;
  // The default root has been replaced by now, so this refuses negative and too large numbers
  // before they index g_roots.
  if (root <= kFileRoot_Default || root >= kFileRoot_Count) return nullptr;

  const char* rootText = root == kFileRoot_Absolute ? "" : g_roots[root];
  // Root "/data" with "a.txt" gives "/data/a.txt", while an empty path gives just "/data", without
  // a trailing separator.
  bool plain = root == kFileRoot_Absolute || normal[0] == 0;
  int n = std::snprintf(buffer, kMaxPath, plain ? "%s%s" : "%s/%s", rootText, normal);
  if (n < 0 || u32(n) >= kMaxPath) {
    // A cut-off path could name some other file, so the buffer is emptied instead of keeping it.
    buffer[0] = 0;
    return nullptr;
  }
  // Under the read root only what exists is a path; the buffer keeps the
  // path that was tried.
  if (root == kFileRoot_Read && !plat::PathExists(buffer)) return nullptr;
  return buffer;
}

bool PathsEqual(const char* a, const char* b, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    char ca = FoldPathChar(a[i]);
    // A terminator in only one text differs here, which ends the loop before it runs past the
    // shorter text.
    if (ca != FoldPathChar(b[i])) return false;
    if (ca == 0) return true;
  }
  return true;
}

// "Ab" gives 97 * 31 + 98 = 3105, the same as "ab". Longer texts wrap around in 32 bits. Null and
// empty text both give 0.
u32 HashPath(const char* text) {
  u32 h = 0;
  if (!text) return h;
  // Characters count as signed bytes, as the names were first hashed.
  for (const char* p = text; *p; ++p) h = h * 31 + u32(s32(s8(FoldPathChar(*p))));
  return h;
}

// The result points into `path`; nothing is copied. With the read root "/data", "/data/a.txt"
// gives "a.txt", but "/data" itself comes back whole because no separator follows it.
const char* StripRootPrefix(const char* path) {
  if (!IsAbsolutePath(path)) return path;
  static const int kRoots[3] = {kFileRoot_Read, kFileRoot_Write, kFileRoot_User};
  for (int root : kRoots) {
    const char* text = g_roots[root];
    u32 length = u32(std::strlen(text));
    if (length == 0 || !PathsEqual(path, text, length)) continue;
    // A root such as "C:/" already ends in its separator, so there is none left to skip.
    if (IsSeparator(text[length - 1])) return path + length;
    // Only a whole folder name matches: "/data2/x" is not under "/data".
    if (IsSeparator(path[length])) return path + length + 1;
  }
  return path;
}

const char* FileNamePart(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (IsSeparator(*p)) name = p + 1;
  return name;
}

// "a/b.tar.gz" gives ".gz" with its dot, and "a.b/c" gives null because the separator discards the
// earlier dot.
const char* FindExtension(const char* path) {
  if (!path) return nullptr;
  const char* dot = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '.')
      dot = p;
    else if (IsSeparator(*p))
      dot = nullptr;
  }
  return dot;
}

bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
               bool includeFolders) {
  char full[kMaxPath];
  if (!BuildFilePath(folder ? folder : "", full, root)) return false;
  return plat::ListFolder(full, pattern, includeFolders, AppendName, &names);
}

bool FileStat(int root, const char* path, u64* time) {
  char full[kMaxPath];
  plat::FileInfo info;
  if (!BuildFilePath(path, full, root) || !plat::GetFileInfo(full, &info)) return false;
  // `time` may be null when only existence matters, and it is left unwritten on failure.
  if (time) *time = info.time;
  return true;
}

bool FileExists(int root, const char* path) {
  char full[kMaxPath];
  return BuildFilePath(path, full, root) && plat::PathExists(full);
}

bool CreateFolders(const char* path) {
  if (!IsAbsolutePath(path)) return false;
  size_t length = std::strlen(path);
  if (length >= kMaxPath) return false;
  char part[kMaxPath];
  // "C:/a/b/c.txt" creates "C:/a" and "C:/a/b" but not "c.txt", which no separator follows.
  // Starting at 1 keeps a leading "/" from producing an empty part.
  for (size_t i = 1; i < length; ++i) {
    // Only the first separator of a run ends a part, so "/a//b/" asks for "/a" once.
    if (!IsSeparator(path[i]) || IsSeparator(path[i - 1])) continue;
    std::memcpy(part, path, i);
    part[i] = 0;
    if (i == 2 && part[1] == ':') continue;  // the drive
    if (plat::CreateFolder(part) == plat::CreateFolderResult::Failed) return false;
  }
  return true;
}

bool DeleteFolderTree(const char* folder) {
  if (!folder || !*folder || IsFileSystemTop(folder)) return false;
  FolderEntries entries;
  if (!plat::ListFolder(folder, "*", true, CollectEntry, &entries)) return false;
  bool ok = true;
  char path[kMaxPath];
  for (const String& name : entries.files) {
    // `ok` stands last so that the deletion is still tried after an earlier failure; put first, it
    // would stop the remaining files from being removed.
    ok = JoinPath(path, folder, name.CStr()) && plat::RemoveFile(path) && ok;
  }
  for (const String& name : entries.folders) {
    if (!JoinPath(path, folder, name.CStr())) {
      ok = false;
      continue;
    }
    // A link to a folder is removed as a link; what it points at stays.
    if (plat::IsLink(path)) {
      ok = plat::RemoveFile(path) && ok;
      continue;
    }
    // The recursion empties the sub-folder but leaves it standing, so it is removed separately,
    // after its contents.
    ok = DeleteFolderTree(path) && ok;
    ok = plat::RemoveFolder(path) && ok;
  }
  return ok;
}

void ShowDiskError() {
  // Putting the previous value back, not false, keeps the flag set when the hook itself leads to a
  // nested call: the inner call ends and the outer message still counts as showing.
  bool previous = g_diskErrorShowing.exchange(true);
  Log::CallMessageBoxHook(nullptr, "Disk cannot be read.", "Error", 0);
  g_diskErrorShowing.store(previous);
}

bool IsDiskErrorShowing() { return g_diskErrorShowing.load(); }

File* File::Open(const char* path, int root, u32 flags) {
  if (!path) return nullptr;
  // Reading implies shared reading, and shared reading without read or write implies reading, so
  // 0x400 and 0x800 both become 0xC00. Bits outside the valid mask refuse the open.
  if (flags & kFileOpen_Read) flags |= kFileOpen_ShareRead;
  if (flags & ~u32(kFileOpen_ValidMask)) return nullptr;
  if ((flags & kFileOpen_ShareRead) && !(flags & (kFileOpen_Read | kFileOpen_Write))) flags |= kFileOpen_Read;

  // The default root must be settled before BuildFilePath, which would send a plain read to the
  // write root.
  if (root == kFileRoot_Default) {
    if (g_roots[kFileRoot_Read][0] == 0)
      root = kFileRoot_Absolute;
    else if (flags & (kFileOpen_CreateMask | kFileOpen_Write))
      root = kFileRoot_Write;
    else
      root = kFileRoot_Read;
  }
  char full[kMaxPath];
  if (!BuildFilePath(path, full, root)) return nullptr;

  const bool scheduled = (flags & kFileOpen_Scheduled) != 0;
  // The scheduled and installed bits are handled in this function and cleared before the flags
  // reach Win32OpenFile.
  flags &= ~u32(kFileOpen_Scheduled);
  File* opened = nullptr;
  if (flags & kFileOpen_HdInstalled) {
    flags &= ~u32(kFileOpen_HdInstalled);
    HdInstallManager& manager = HdInstallManager::Get();
    char installed[kMaxPath];
    switch (manager.LookupInstalled(full, installed)) {
      case HdInstallManager::kLookup_Installed:
        opened = Win32OpenFile(installed, flags);
        break;
      case HdInstallManager::kLookup_NotInstalled:
        opened = Win32OpenFile(full, flags);
        break;
      // For other lookup answers the original file is opened and wrapped together with the
      // manager. If the wrapper cannot be allocated, the open file is deleted here and the caller
      // gets null.
      default: {
        File* open = Win32OpenFile(full, flags);
        if (!open) return nullptr;
        opened = new HdInstalledFile(open, &manager, flags);
        if (!opened) delete open;
        break;
      }
    }
  } else {
    opened = Win32OpenFile(full, flags);
  }
  if (!opened || !scheduled) return opened;
  // Its reads then take their turn on the I/O threads.
  File* wrapper = new ScheduledFile(opened, (flags & (kFileOpen_Async | kFileOpen_UnalignedAsyncRead)) != 0);
  // File's operator new yields null instead of throwing, so the inner file must be closed here
  // when there is no wrapper to hold it.
  if (!wrapper) delete opened;
  return wrapper;
}
