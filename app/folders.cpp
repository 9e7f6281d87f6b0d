/*
 * Turns strings taken from the process into the folders the program uses, reports on them and sets
 * them as file roots. The steps build on each other: ReadFolderEnvironment gathers the raw
 * strings, DiscoverFolders makes a DataFolders record of them, ReportFolders judges that record
 * and ApplyFolders hands it to the file system. Paths are put together in fixed kMaxPath buffers
 * and tested with Fits, and an empty string in the record stands for a path that cannot be used.
 * ReportMissingData covers the later case where the folder exists but a file in it does not.
 */
#include "app/folders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "core/log/log.h"
#include "core/text/string.h"
#include "platform/file_system.h"

namespace {

const char kConfigName[] = "KWCONFIG";
const char kUserFolderName[] = "Kettlewick/Lanternvale";

// A config line's blanks; CR counts too, so files written with CR LF line
// ends give the same values.
bool IsConfigBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// snprintf returns the length the whole text needs, without the terminator, so a result equal to
// size already means the text was cut: with size 8, a path of 7 characters fits and one of 8 does
// not. A negative result is an output error.
bool Fits(int written, u32 size) { return written >= 0 && u32(written) < size; }

// The last '/', or when there is none the last '\'; -1 without either.
int LastSeparator(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) slash = std::strrchr(path, '\\');
  return slash ? int(slash - path) : -1;
}

// Tries "<folder>/KWCONFIG" for the candidate and each folder above it.
bool SearchUpward(const char* candidate, char* found) {
  char path[kMaxPath];
  if (!Fits(std::snprintf(path, sizeof(path), "%s", candidate), sizeof(path))) return false;
  // For "/a/b/game" the loop tries "/a/b/", "/a/" and "/", each with the file name added, and ends
  // when the emptied path has no separator left. Whatever follows the last separator is dropped
  // before the first try, so a candidate that is itself a folder must end in a separator.
  for (;;) {
    int cut = LastSeparator(path);
    if (cut < 0) return false;
    path[cut + 1] = '\0';
    // A joined name that does not fit is passed over and the search goes on, since the folders
    // above give shorter names.
    if (Fits(std::snprintf(found, kMaxPath, "%s%s", path, kConfigName), kMaxPath) &&
        FileExists(kFileRoot_Absolute, found))
      return true;
    path[cut] = '\0';  // one folder up
  }
}

// The program path with its "Common" folder swapped for the project.
bool ProjectCandidate(const FolderEnvironment& env, char* out) {
  char copy[kMaxPath];
  std::snprintf(copy, 260, "%s", env.programPath ? env.programPath : "");  // at most 259 characters
  char* common = std::strstr(copy, "/Common/");
  if (!common) common = std::strstr(copy, "\\Common\\");
  // Without a Common folder in it, the program path is used as it stands and env.project plays no
  // part.
  if (!common) return Fits(std::snprintf(out, kMaxPath, "%s", copy), kMaxPath);
  // The project folder replaces the whole path; the added slash makes SearchUpward look in that
  // folder itself and not just above it.
  if (env.project) return Fits(std::snprintf(out, kMaxPath, "%s/", env.project), kMaxPath);
  // Kept before the terminator overwrites it, so the new path has the same kind of separator:
  // "/x/Common/bin/game" becomes "/x/Tessel/".
  char separator = common[0];
  *common = '\0';
  return Fits(std::snprintf(out, kMaxPath, "%s%cTessel%c", copy, separator, separator), kMaxPath);
}

// An existing folder, and whether its entries can be listed and opened.
bool IsFolder(const char* path) {
  plat::FileInfo info;
  return path[0] && plat::GetFileInfo(path, &info) && info.isFolder;
}

// IsReadableFolder runs the listing just for its success or failure, so the entries are dropped.
void IgnoreFolderEntry(void*, const char*, bool) {}

bool IsReadableFolder(const char* path) {
  return IsFolder(path) && plat::ListFolder(path, nullptr, false, &IgnoreFolderEntry, nullptr);
}

bool ReadWholeFile(const char* path, String& text) {
  // Emptied first, so a file that cannot be opened leaves no earlier text behind.
  text.SetText("");
  plat::FileOpenMode mode;
  mode.read = true;
  mode.shareRead = true;
  int fd = plat::OpenFile(path, mode);
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    s64 got = plat::ReadFile(fd, chunk, sizeof(chunk));
    if (got <= 0) break;
    text.AppendText(chunk, s32(got));
  }
  plat::CloseFile(fd);
  return true;
}

// Absolute: a drive letter and colon, or a leading '/' (which covers "//").
bool IsAbsolute(const char* path) { return (path[0] && path[1] == ':') || path[0] == '/'; }

void ResolveRoot(const char* value, const char* configFolder, char* out, const char* what) {
  // With "/g" as configFolder, a missing value gives "/g", "data" gives "/g/data" and "/d" stays
  // "/d".
  int written = (!value || !value[0])
                    ? std::snprintf(out, kMaxPath, "%s", configFolder)
                    : IsAbsolute(value) ? std::snprintf(out, kMaxPath, "%s", value)
                                        : std::snprintf(out, kMaxPath, "%s%c%s", configFolder, '/', value);
  if (!Fits(written, kMaxPath)) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s path is too long", what);
    out[0] = '\0';
  }
}

}  // namespace

FolderEnvironment ReadFolderEnvironment() {
  // Static because the returned struct holds only pointers to these buffers; on the stack they
  // would be gone before the caller reads them.
  static char current[kMaxPath];
  static char program[kMaxPath];
  static char home[kMaxPath];
  FolderEnvironment env;
  if (!getcwd(current, sizeof(current))) current[0] = '\0';
  // readlink adds no terminator, so one byte is held back for it. A failed call returns -1, which
  // gives an empty program path.
  ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
  program[length > 0 ? length : 0] = '\0';
  env.currentFolder = current;
  env.programPath = program;
  env.project = std::getenv("KWS_PROJECT");
  env.xdgDataHome = std::getenv("XDG_DATA_HOME");
  env.home = std::getenv("HOME");
  // An empty HOME counts as unset, and the user database is asked instead.
  if (!env.home || !env.home[0]) {
    struct passwd entry;
    struct passwd* result = nullptr;
    char buffer[1024];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &result) == 0 && result && result->pw_dir) {
      // pw_dir points into the local buffer, which ends with this block, so the text is copied to
      // the static one.
      std::snprintf(home, sizeof(home), "%s", result->pw_dir);
      env.home = home;
    }
  }
  return env;
}

bool FindConfigValue(const char* text, const char* key, char* out, u32 outSize) {
  if (!text || !key || !outSize) return false;
  std::size_t keyLength = std::strlen(key);
  bool found = false;
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    // The key must stand at the very start of the line, so an indented line does not match. In
    // "read_path_pc data\r" p stops at the d and q at the CR, which gives "data".
    if (std::size_t(end - line) >= keyLength && std::strncmp(line, key, keyLength) == 0) {
      const char* p = line + keyLength;
      while (p < end && IsConfigBlank(*p)) ++p;
      const char* q = p;
      while (q < end && !IsConfigBlank(*q)) ++q;
      // Strictly less, to leave room for the terminator. A value that is too long is skipped and
      // leaves the one from an earlier line in place.
      if (u32(q - p) < outSize) {
        std::memcpy(out, p, std::size_t(q - p));
        out[q - p] = '\0';
        found = true;
      }
    }
    line = *end ? end + 1 : end;
  }
  return found;
}

void DiscoverFolders(const FolderEnvironment& env, DataFolders* out) {
  *out = DataFolders();
  const char* currentFolder = env.currentFolder ? env.currentFolder : "";
  char candidates[3][kMaxPath] = {};
  // A candidate that was cut short is not searched, because its folders would not be the ones the
  // environment named.
  bool usable[3] = {
      Fits(std::snprintf(candidates[0], kMaxPath, "%s/", currentFolder), kMaxPath),
      Fits(std::snprintf(candidates[1], kMaxPath, "%s", env.programPath ? env.programPath : ""), kMaxPath),
      ProjectCandidate(env, candidates[2]),
  };
  bool found = false;
  for (int i = 0; i < 3 && !found; ++i)
    if (usable[i]) found = SearchUpward(candidates[i], out->configFile);
  // A failed SearchUpward can leave its last try in configFile, so the default has to overwrite
  // it.
  if (!found &&
      !Fits(std::snprintf(out->configFile, kMaxPath, "%s/%s", currentFolder, kConfigName), kMaxPath))
    out->configFile[0] = '\0';

  std::snprintf(out->configFolder, kMaxPath, "%s", out->configFile);
  int cut = LastSeparator(out->configFolder);
  out->configFolder[cut < 0 ? 0 : cut] = '\0';

  if (env.project != nullptr && !Fits(std::snprintf(out->projectFolder, kMaxPath, "%s", env.project), kMaxPath))
    out->projectFolder[0] = '\0';
  String text;
  out->configFound = found;
  if (out->configFile[0]) out->configRead = ReadWholeFile(out->configFile, text);
  const char* body = text.Count() ? text.Data() : "";
  // These stay empty when the key is absent, and ResolveRoot then falls back to the configuration
  // folder.
  char readValue[kMaxPath] = {};
  char writeValue[kMaxPath] = {};
  FindConfigValue(body, "read_path_pc", readValue, kMaxPath);
  FindConfigValue(body, "write_path_pc", writeValue, kMaxPath);
  ResolveRoot(readValue, out->configFolder, out->readPath, "read");
  ResolveRoot(writeValue, out->configFolder, out->writePath, "write");

  int written;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. Without a home
  // folder either, the path starts from the current folder.
  if (env.xdgDataHome && env.xdgDataHome[0] == '/')
    written = std::snprintf(out->userFolder, kMaxPath, "%s/%s", env.xdgDataHome, kUserFolderName);
  else
    written = std::snprintf(out->userFolder, kMaxPath, "%s/.local/share/%s",
                            env.home && env.home[0] ? env.home : ".", kUserFolderName);
  if (!Fits(written, kMaxPath)) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "user folder path is too long");
    out->userFolder[0] = '\0';
  }
}

bool ReportFolders(const DataFolders& f) {
  if (!f.configFound)
    Log::Print(kLOGCHAN_2, kLOG_Info, "configuration: no %s found; folders are relative to %s", kConfigName,
               f.configFolder);
  else if (!f.configRead)
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "configuration file %s cannot be read; folders are relative to %s",
               f.configFile, f.configFolder);
  else
    Log::Print(kLOGCHAN_2, kLOG_Info, "configuration: %s", f.configFile);
  if (!IsReadableFolder(f.configFolder))
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "configuration folder \"%s\" cannot be read", f.configFolder);

  Log::Print(kLOGCHAN_2, kLOG_Info, "data folder: %s", f.readPath);
  Log::Print(kLOGCHAN_2, kLOG_Info, "write folder: %s", f.writePath);
  Log::Print(kLOGCHAN_2, kLOG_Info, "user folder: %s", f.userFolder);

  // Tested before readPath: with no configuration file readPath is the fallback folder, which may
  // well exist and would hide a mistyped KWS_PROJECT.
  if (!f.configFound && f.projectFolder[0] && !IsFolder(f.projectFolder)) {
    Log::Print(kLOGCHAN_Game, kLOG_Error,
               "data folder \"%s\" (KWS_PROJECT) does not exist: set KWS_PROJECT to the game's data folder, or "
               "start the game in it",
               f.projectFolder);
    return false;
  }
  // IsFolder rejects an empty string, so a read path dropped for its length ends here too.
  if (!IsFolder(f.readPath)) {
    if (f.configFound)
      Log::Print(kLOGCHAN_Game, kLOG_Error,
                 "data folder \"%s\" does not exist: set read_path_pc in %s to the game's data folder", f.readPath,
                 f.configFile);
    else
      Log::Print(kLOGCHAN_Game, kLOG_Error,
                 "data folder \"%s\" does not exist: start the game in its data folder, or name that folder as "
                 "read_path_pc in a %s file",
                 f.readPath, kConfigName);
    return false;
  }
  if (!IsReadableFolder(f.readPath))
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "data folder \"%s\" cannot be read", f.readPath);
  return true;
}

void ReportMissingData(const DataFolders& f, const char* file, String* message) {
  String text;
  if (f.configFound) {
    text = String::Format("the data file \"%s\" was not found in the data folder \"%s\", which %s names: set its "
                          "read_path_pc to the game's data folder",
                          file, f.readPath, f.configFile);
  } else {
    // The usual slip: the program started from the repository or install
    // folder, whose "data" folder holds what it looks for.
    char beside[kMaxPath] = {};
    char besideConfig[kMaxPath] = {};
    // Each path is built only when the one before it fit. The folder is suggested only if it holds
    // Data/Config, for example "/g/data/Data/Config" when configFolder is "/g", so an unrelated
    // folder named data is not recommended.
    const bool hasBeside = f.configFolder[0] &&
                           Fits(std::snprintf(beside, kMaxPath, "%s/data", f.configFolder), kMaxPath) &&
                           Fits(std::snprintf(besideConfig, kMaxPath, "%s/Data/Config", beside), kMaxPath) &&
                           IsFolder(besideConfig);
    const String start = hasBeside ? String::Format("start the program in \"%s\" (cd data)", beside)
                                   : String::Format("start the program in the game's data folder");
    text = String::Format("the data file \"%s\" was not found in the data folder \"%s\" (the current folder, as no "
                          "%s names another): %s, or name the data folder as read_path_pc in a %s file",
                          file, f.readPath, kConfigName, start.CStr(), kConfigName);
  }
  // Passed through "%s" because the text contains paths, and a percent sign in one must not be
  // read as a format.
  Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: %s", text.CStr());
  if (message != nullptr) *message = text;
}

bool ApplyFolders(const DataFolders& folders) {
  // There is no early return, so a root that refuses its path does not keep the later ones from
  // being set. An empty path is skipped without counting as a failure.
  bool ok = true;
  if (folders.readPath[0]) ok &= SetFileRoot(kFileRoot_Read, folders.readPath);
  if (folders.writePath[0]) ok &= SetFileRoot(kFileRoot_Write, folders.writePath);
  if (folders.userFolder[0]) {
    ok &= SetFileRoot(kFileRoot_User, folders.userFolder);
    ok &= SetFileRoot(kFileRoot_User2, folders.userFolder);
  }
  return ok;
}
