// Where the game reads and writes: the project's configuration file
// "KWCONFIG", the read and write roots it names, and the user folder.
//
// The configuration file is searched for upward from three starting
// points, in order: the current folder, the program's folder, and the
// program's path with its "/Common/" part replaced (by the folder named in
// KWS_PROJECT when that is set, otherwise by "/Tessel/"). The first
// "KWCONFIG" found wins; without one it is "KWCONFIG" in the current folder.
// Its lines "read_path_pc <path>" and "write_path_pc <path>" give the read
// and write roots; missing ones are the configuration folder, relative ones
// are joined to it. The user folder is "Kettlewick/Lanternvale" under the
// XDG data home ($XDG_DATA_HOME when absolute, else ~/.local/share).
//
// DiscoverFolders works on an explicit environment so tests can drive it;
// ReadFolderEnvironment fills one from the process; ReportFolders logs what
// was found and checks that the data folder is there; ApplyFolders sets file
// roots 1 (read), 2 (write), 4 and 6 (user).
// Threads: start-up, main thread. Failures: a missing or unreadable
// configuration file reads as empty; a path that does not fit kMaxPath
// leaves that value empty (and its root untouched) with a warning. A data
// (read) folder that does not exist is an error ReportFolders reports.
#pragma once

#include "core/types.h"
#include "resource/files/file_roots.h"

class String;

struct FolderEnvironment {
  const char* currentFolder = "";  // without a trailing separator
  const char* programPath = "";    // the program file
  const char* project = nullptr;   // KWS_PROJECT, null when unset
  const char* xdgDataHome = nullptr;
  const char* home = nullptr;
};

struct DataFolders {
  char configFile[kMaxPath] = {};
  char configFolder[kMaxPath] = {};
  char readPath[kMaxPath] = {};
  char writePath[kMaxPath] = {};
  char userFolder[kMaxPath] = {};
  char projectFolder[kMaxPath] = {};  // KWS_PROJECT, empty when unset
  bool configFound = false;  // a KWCONFIG was found (else configFile is the default)
  bool configRead = false;   // ... and could be read
};

// The process's own environment. The texts live until the next call.
FolderEnvironment ReadFolderEnvironment();

void DiscoverFolders(const FolderEnvironment& environment, DataFolders* out);

// Logs the folders in use: the configuration file (or that none was
// found), the data, write and user folders, as informational lines of
// channel 2; a warning for a configuration file or folder that cannot be
// read or a data folder that cannot be read; an error, and false, when the
// data folder does not exist (or is not a folder): the game cannot start
// without it. Without a configuration file, a KWS_PROJECT that names no
// folder is such a data folder too: that is the folder the user meant, and
// the current folder the search fell back to holds no data.
bool ReportFolders(const DataFolders& folders);

// Start-up found the data folder but not the game's data in it (`file`, a
// path under the data folder, is the first data file it could not find):
// one error line naming the file, the folder it looked in and how to point
// the program at the data (start it in the data folder, or name that folder
// as read_path_pc in a KWCONFIG file); a "data" folder beside the program's
// current folder that holds the configuration is named as the one to start
// in. The same text goes to `message` (may be null) for the message box.
void ReportMissingData(const DataFolders& folders, const char* file, String* message);

// Sets the file roots from the folders; false when any root refused its path.
bool ApplyFolders(const DataFolders& folders);

// The value of `key` in KWCONFIG text: the last line that starts with the
// key gives it, as the first run of non-blank characters after the key
// and the blanks behind it. False (and `out` untouched) without such a line
// or when the value does not fit.
bool FindConfigValue(const char* text, const char* key, char* out, u32 outSize);
