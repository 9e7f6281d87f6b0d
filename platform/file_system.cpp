// POSIX file service. See file_system.h for the contract.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {
namespace {

thread_local FileError t_error = FileError::None;
thread_local int t_errno = 0;

std::atomic<int> g_failReads{0};
std::atomic<int> g_failErrno{0};

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDelta = 11644473600ull;
// Largest single system transfer; bigger requests are split.
constexpr std::uint64_t kMaxChunk = 1ull << 30;

bool SetError(FileError error, int number) {
  t_error = error;
  t_errno = number;
  return false;
}

bool SetErrno(int number) { return SetError(ClassifyErrno(number), number); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

bool NameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = (unsigned char)LowerAscii(a[i]);
    unsigned char cb = (unsigned char)LowerAscii(b[i]);
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool StatPath(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

bool ExistsRaw(const std::string& path) {
  struct stat st;
  return StatPath(path, &st);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Reads the names of a folder (everything but "." and ".."), sorted.
bool ReadFolderNames(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  names->clear();
  while (struct dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    names->emplace_back(n);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end(), NameLess);
  return true;
}

// Folder listings used to resolve names whose case differs from the disk's.
// Hits are checked against the disk. A miss is trusted only while the
// folder's modification time is the one seen when it was listed, and only
// when that time was already a while in the past then (a change within the
// file system's time granularity could otherwise go unseen); any other
// miss reads the folder again. So a stale listing never gives a wrong
// answer, and probing for missing files does not re-read big folders.
class ListingCache {
public:
  // The name in `folder` that equals `name` ignoring case, or empty.
  std::string Find(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = listings_.find(folder);
    if (it != listings_.end()) {
      std::string hit = Search(it->second.names, name);
      if (!hit.empty() && ExistsRaw(Join(folder, hit))) return hit;
      struct stat st;
      if (hit.empty() && it->second.trusted && StatPath(FolderPath(folder), &st) &&
          SameTime(st.st_mtim, it->second.folderTime))
        return std::string();
    }
    Listing listing;
    struct stat st;
    if (!StatPath(FolderPath(folder), &st) || !ReadFolderNames(folder, &listing.names)) {
      if (it != listings_.end()) listings_.erase(it);
      return std::string();
    }
    listing.folderTime = st.st_mtim;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    listing.trusted = now.tv_sec - st.st_mtim.tv_sec > kRacySeconds;
    if (listings_.size() >= kMaxFolders) listings_.clear();
    Listing& slot = listings_[folder];
    slot = std::move(listing);
    return Search(slot.names, name);
  }

private:
  static constexpr size_t kMaxFolders = 512;
  static constexpr long kRacySeconds = 2;

  struct Listing {
    std::vector<std::string> names;
    struct timespec folderTime = {};
    bool trusted = false;
  };

  static std::string FolderPath(const std::string& folder) { return folder.empty() ? "." : folder; }
  static bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static std::string Search(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names) {
      if (EqualNoCase(n, name.c_str())) return n;
    }
    return std::string();
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> listings_;
};

ListingCache& Listings() {
  static ListingCache* cache = new ListingCache();  // outlives static destructors
  return *cache;
}

// The path as it exists on disk: separators turned into "/", and where the
// exact text does not exist, each component matched ignoring case. The
// components that exist in no case are kept as given.
std::string ResolvePath(const char* path) {
  std::string given(path ? path : "");
  std::replace(given.begin(), given.end(), '\\', '/');
  if (given.empty() || ExistsRaw(given)) return given;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= given.size()) {
    size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    if (end > start) parts.push_back(given.substr(start, end - start));
    start = end + 1;
  }
  std::string out = given[0] == '/' ? "/" : "";
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = Join(out, part);
    if (part == "." || part == ".." || ExistsRaw(candidate)) {
      out = candidate;
      continue;
    }
    std::string match = Listings().Find(out, part);
    if (match.empty()) break;
    out = Join(out, match);
  }
  for (; i < parts.size(); ++i) out = Join(out, parts[i]);
  if (given.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool MatchFrom(const char* p, const char* n) {
  // Iterative wildcard match with one backtrack point for the last "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && LowerAscii(*p) == LowerAscii(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

std::uint64_t ToFileTime(const struct timespec& ts) {
  if (ts.tv_sec < -(std::int64_t)kEpochDelta) return 0;
  return (std::uint64_t(ts.tv_sec) + kEpochDelta) * 10000000ull + std::uint64_t(ts.tv_nsec) / 100;
}

std::mutex g_faultLock;
FileFaults g_faults;
int g_opensLeft = 0;
std::int64_t g_writtenSoFar = 0;
std::atomic<bool> g_faultsOn{false};

// The error an injected open failure gives, or 0.
int TakeInjectedOpenFault() {
  if (!g_faultsOn.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> hold(g_faultLock);
  if (g_opensLeft <= 0) return 0;
  if (--g_opensLeft != 0) return 0;
  return g_faults.openError;
}

// How many of `count` bytes a write may move before the injected limit
// (count when there is none); *error is the error to give at the limit.
std::uint64_t AllowedWrite(std::uint64_t count, int* error) {
  *error = 0;
  if (!g_faultsOn.load(std::memory_order_relaxed)) return count;
  std::lock_guard<std::mutex> hold(g_faultLock);
  if (g_faults.writeLimit < 0) return count;
  std::int64_t left = std::max<std::int64_t>(0, g_faults.writeLimit - g_writtenSoFar);
  std::uint64_t allowed = std::min<std::uint64_t>(count, std::uint64_t(left));
  g_writtenSoFar += std::int64_t(allowed);
  if (allowed < count) *error = g_faults.writeError;
  return allowed;
}

int InjectedError(int FileFaults::*field) {
  if (!g_faultsOn.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> hold(g_faultLock);
  return g_faults.*field;
}

bool TakeInjectedReadFault() {
  int left = g_failReads.load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_failReads.compare_exchange_weak(left, left - 1)) {
      SetErrno(g_failErrno.load(std::memory_order_relaxed));
      return true;
    }
  }
  return false;
}

}  // namespace

FileError LastFileError() { return t_error; }
int LastFileErrno() { return t_errno; }

FileError ClassifyErrno(int error) {
  switch (error) {
    case 0:
      return FileError::None;
    case ENOENT:
      return FileError::NotFound;
    case ENOTDIR:
      return FileError::PathNotFound;
    case EEXIST:
      return FileError::AlreadyExists;
    case EWOULDBLOCK:
      return FileError::SharingViolation;
    case EBADMSG:
    case EUCLEAN:
      return FileError::CorruptFile;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EMEDIUMTYPE:
      return FileError::DeviceError;
    default:
      return FileError::Other;
  }
}

int OpenFile(const char* path, const FileOpenMode& mode) {
  if (!path || !*path || (!mode.read && !mode.write)) return SetErrno(EINVAL), -1;
  if (mode.create == FileCreate::TruncateExisting && !mode.write) return SetErrno(EINVAL), -1;

  if (int injected = TakeInjectedOpenFault()) return SetErrno(injected), -1;

  std::string resolved = ResolvePath(path);
  int flags = O_CLOEXEC;
  flags |= mode.read && mode.write ? O_RDWR : (mode.write ? O_WRONLY : O_RDONLY);
  bool creates = mode.create == FileCreate::OpenAlways || mode.create == FileCreate::CreateAlways;
  if (creates) flags |= O_CREAT;

  int fd;
  do {
    fd = ::open(resolved.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      // Tell a missing file from a missing folder, as callers create
      // folders only for the latter.
      size_t slash = resolved.find_last_of('/');
      std::string parent = slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
      bool parentThere = creates ? false : ExistsRaw(parent);
      SetError(parentThere ? FileError::NotFound : FileError::PathNotFound, e);
      return -1;
    }
    SetErrno(e);
    return -1;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    SetErrno(e);
    return -1;
  }

  // Sharing: shared readers take a shared lock, everyone else an exclusive
  // one. The lock comes before any truncation, so a refused open changes
  // nothing.
  int lockOp = (mode.shareRead && !mode.write) ? LOCK_SH : LOCK_EX;
  int rc;
  do {
    rc = ::flock(fd, lockOp | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    SetError(FileError::SharingViolation, EWOULDBLOCK);
    return -1;
  }
  // Other lock failures (a file system without locks) leave it unshared.

  bool truncates = mode.create == FileCreate::TruncateExisting || mode.create == FileCreate::CreateAlways;
  if (truncates && st.st_size > 0) {
    bool ok;
    if (mode.write) {
      ok = ::ftruncate(fd, 0) == 0;
    } else {
      // A read-only descriptor cannot cut its file; a short-lived writer can.
      int w = ::open(resolved.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ok = w >= 0;
      if (ok) ::close(w);
    }
    if (!ok) {
      int e = errno;
      ::close(fd);
      SetErrno(e);
      return -1;
    }
  }
  return fd;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

// Moves `count` bytes in pieces the system accepts, retrying interrupted
// calls. `step(done, piece)` does one system call for bytes [done,
// done + piece). A read stops early at the end of the file; a write that
// moves nothing is a device error.
template <typename Step>
std::int64_t Transfer(std::uint64_t count, bool reading, Step step) {
  std::uint64_t done = 0;
  while (done < count) {
    ssize_t n = step(done, std::min(count - done, kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetErrno(errno), -1;
    }
    if (n == 0) {
      if (reading) break;
      return SetErrno(EIO), -1;
    }
    done += std::uint64_t(n);
  }
  return std::int64_t(done);
}

}  // namespace

std::int64_t ReadFile(int fd, void* buffer, std::uint64_t count) {
  if (TakeInjectedReadFault()) return -1;
  return Transfer(count, true, [&](std::uint64_t done, std::uint64_t piece) {
    return ::read(fd, static_cast<char*>(buffer) + done, piece);
  });
}

std::int64_t WriteFile(int fd, const void* buffer, std::uint64_t count) {
  int injected = 0;
  std::uint64_t allowed = AllowedWrite(count, &injected);
  std::int64_t moved = Transfer(allowed, false, [&](std::uint64_t done, std::uint64_t piece) {
    return ::write(fd, static_cast<const char*>(buffer) + done, piece);
  });
  if (moved >= 0 && injected != 0) return SetErrno(injected), -1;
  return moved;
}

std::int64_t ReadAt(int fd, void* buffer, std::uint64_t count, std::uint64_t offset) {
  if (TakeInjectedReadFault()) return -1;
  if (offset > std::uint64_t(LLONG_MAX)) return SetErrno(EINVAL), -1;
  return Transfer(count, true, [&](std::uint64_t done, std::uint64_t piece) {
    return ::pread(fd, static_cast<char*>(buffer) + done, piece, off_t(offset + done));
  });
}

std::int64_t WriteAt(int fd, const void* buffer, std::uint64_t count, std::uint64_t offset) {
  if (offset > std::uint64_t(LLONG_MAX)) return SetErrno(EINVAL), -1;
  return Transfer(count, false, [&](std::uint64_t done, std::uint64_t piece) {
    return ::pwrite(fd, static_cast<const char*>(buffer) + done, piece, off_t(offset + done));
  });
}

std::int64_t Seek(int fd, std::int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Current ? SEEK_CUR : (origin == SeekOrigin::End ? SEEK_END : SEEK_SET);
  off_t pos = ::lseek(fd, off_t(offset), whence);
  if (pos < 0) return SetErrno(errno), -1;
  return std::int64_t(pos);
}

std::int64_t GetFileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SetErrno(errno), -1;
  return std::int64_t(st.st_size);
}

bool SetFileSize(int fd, std::uint64_t size) {
  if (size > std::uint64_t(LLONG_MAX)) return SetErrno(EINVAL);
  int rc;
  do {
    rc = ::ftruncate(fd, off_t(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || SetErrno(errno);
}

bool SyncFile(int fd) {
  if (int injected = InjectedError(&FileFaults::syncError)) return SetErrno(injected);
  return ::fsync(fd) == 0 || SetErrno(errno);
}

std::uint64_t GetFileTime(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SetErrno(errno), 0;
  return ToFileTime(st.st_mtim);
}

bool GetFileInfo(const char* path, FileInfo* info) {
  if (!path || !*path) return SetErrno(ENOENT);
  struct stat st;
  if (!StatPath(ResolvePath(path), &st)) return SetErrno(errno);
  if (info) {
    info->size = std::uint64_t(st.st_size);
    info->time = ToFileTime(st.st_mtim);
    info->isFolder = S_ISDIR(st.st_mode);
  }
  return true;
}

bool PathExists(const char* path) { return GetFileInfo(path, nullptr); }

bool IsLink(const char* path) {
  if (!path || !*path) return false;
  struct stat st;
  return ::lstat(ResolvePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

CreateFolderResult CreateFolder(const char* path) {
  if (!path || !*path) return SetErrno(ENOENT), CreateFolderResult::Failed;
  // Resolving first means a folder that exists in another case is found
  // rather than made a second time.
  std::string resolved = ResolvePath(path);
  if (::mkdir(resolved.c_str(), 0777) == 0) return CreateFolderResult::Created;
  int e = errno;
  SetErrno(e);
  return e == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool RemoveFile(const char* path) {
  if (!path || !*path) return SetErrno(ENOENT);
  return ::unlink(ResolvePath(path).c_str()) == 0 || SetErrno(errno);
}

bool RemoveFolder(const char* path) {
  if (!path || !*path) return SetErrno(ENOENT);
  return ::rmdir(ResolvePath(path).c_str()) == 0 || SetErrno(errno);
}

bool RenameFile(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return SetErrno(ENOENT);
  if (int injected = InjectedError(&FileFaults::renameError)) return SetErrno(injected);
  return ::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) == 0 || SetErrno(errno);
}

bool SyncFolder(const char* folder) {
  if (int injected = InjectedError(&FileFaults::syncError)) return SetErrno(injected);
  if (int injected = InjectedError(&FileFaults::folderSyncError)) return SetErrno(injected);
  std::string resolved = ResolvePath(folder && *folder ? folder : ".");
  int fd;
  do {
    fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SetErrno(errno);
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  return ok || SetErrno(e);
}

bool MatchWildcard(const char* pattern, const char* name) {
  if (!pattern || !*pattern || std::strcmp(pattern, "*.*") == 0) return true;
  return MatchFrom(pattern, name ? name : "");
}

bool ListFolder(const char* folder, const char* pattern, bool includeFolders, ListFolderFn fn,
                void* context) {
  std::string dirPath(folder ? folder : "");
  std::string filter(pattern && *pattern ? pattern : "*");
  std::replace(filter.begin(), filter.end(), '\\', '/');
  // A pattern with a folder part lists that sub-folder.
  size_t slash = filter.find_last_of('/');
  if (slash != std::string::npos) {
    dirPath = Join(dirPath, filter.substr(0, slash));
    filter = filter.substr(slash + 1);
  }
  std::string resolved = ResolvePath(dirPath.c_str());
  std::vector<std::string> names;
  if (!ReadFolderNames(resolved, &names)) return SetErrno(errno);
  for (const std::string& name : names) {
    if (name[0] == '.') continue;  // hidden
    if (!MatchWildcard(filter.c_str(), name.c_str())) continue;
    struct stat st;
    bool isFolder = StatPath(Join(resolved, name), &st) && S_ISDIR(st.st_mode);
    if (isFolder && !includeFolders) continue;
    if (fn) fn(context, name.c_str(), isFolder);
  }
  return true;
}

std::uint32_t GetSectorSize() {
  // Transfers need no alignment here (nothing is opened unbuffered); the
  // classic sector keeps the writers' batching the same on every machine.
  return 512;
}

void SetFileFaults(const FileFaults& faults) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  g_faults = faults;
  g_opensLeft = faults.failOpenAt;
  g_writtenSoFar = 0;
  g_faultsOn.store(true, std::memory_order_relaxed);
}

void ClearFileFaults() { SetFileFaults(FileFaults()); }

void FailNextReads(int count, int error) {
  g_failErrno.store(error, std::memory_order_relaxed);
  g_failReads.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out) {
  out->clear();
  FileOpenMode mode;
  mode.read = true;
  mode.shareRead = true;
  const int fd = OpenFile(path, mode);
  if (fd < 0) return false;
  const std::int64_t size = GetFileSize(fd);
  bool read = size >= 0;
  if (read) {
    out->resize(std::size_t(size));
    read = size == 0 || ReadFile(fd, out->data(), std::uint64_t(size)) == size;
  }
  CloseFile(fd);
  if (!read) out->clear();
  return read;
}

}  // namespace plat
