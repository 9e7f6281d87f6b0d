// Save files: the save-slot files "LV_save_%d" / "LV_DLC_save_%d" under the
// save root (file root 4) and the atomic replacement every save file is
// written with.
//
// A slot file is the tag, the version (two little-endian 32-bit words) and
// the payload text to the end of the file; its length is the file size
// minus 8. Which slot file is meant is process-wide state
// (SaveSlotSelection): the slot number and the campaign.
//
// Writing never leaves a half-written file behind: the bytes go to
// "<name>.tmp" in the same folder, are synced, and the temporary file is
// renamed over the old one before the folder is synced. A crash at any
// point leaves the old file or the new one.
//
// Threads: main thread (the selection has no lock).
// Failures: writers report a status word (0, 3 no access, 5 no free space);
// readers answer false and refuse files over kMaxSaveFileSize.
#pragma once

#include "core/types.h"

class String;

// Status words of the save queue's file operations.
enum SaveStatus : u32 {
  kSaveStatus_None = 0,
  kSaveStatus_DataAccess = 3,
  kSaveStatus_NoFreeSpace = 5,
  kSaveStatus_Incompatible = 7,
  kSaveStatus_NotRead = 9,
};

constexpr u32 kSaveSlotTag = 0x4B575347;     // "GSWK" on disk: 47 53 57 4B
constexpr u32 kSaveSlotVersion = 11;
constexpr u32 kOptionsFileTag = 0x4B575046;  // 46 50 57 4B
constexpr u32 kOptionsFileVersion = 0;
// No save file the game writes comes near this; a bigger one is damaged
// or not ours, and is not read into memory.
constexpr u32 kMaxSaveFileSize = 16u << 20;

struct SaveSlotSelection {
  s32 slot = 0;
  bool secondCampaign = false;
  bool mainCampaignOverride = false;

  static SaveSlotSelection& Get();
};

// The selected slot file's name, in a static 260-character buffer.
const char* GetSaveSlotFileName();
// Size of a file under the save root; 0 when it cannot be opened.
u32 GetSaveSlotFileSize(const char* fileName);
// Last-write time in seconds since 1970-01-01 UTC; 0 when it cannot be
// opened.
u64 GetSaveSlotFileTime(const char* fileName);

// Writes the selected slot file; the status word (0 on success).
u32 WriteSaveSlotFile(u32 tag, u32 version, const String& payload);
// Reads the selected slot file; false when it is missing, under 8 bytes,
// over kMaxSaveFileSize or not read whole.
bool ReadSaveSlotFile(u32* tag, u32* version, String* payload);
// The selected slot file is there but did not read (the player has been
// told): the next write of that file first keeps it beside itself as
// "<name>.bad", so a fresh game's first save does not destroy it. Nothing
// is marked when the file does not exist. The mark is kept until the
// backup is made; until then that file is not overwritten.
void MarkSaveSlotFileForBackup();
// Whether a marked file still waits for its backup.
bool IsSaveSlotBackupPending();
// The same for a file of the profile root (file root 6), the options file:
// it is there but did not read as ours (the player has been told), so the
// next write of it first keeps it as "<name>.bad". BackUpMarkedProfileFile
// makes that copy when `name` is the marked file: 0 when it is made or
// nothing of that name waits for one, else the status word, and the file
// must not be written yet.
void MarkProfileFileForBackup(const char* name);
bool IsProfileFileBackupPending();
u32 BackUpMarkedProfileFile(const char* name);
// Forgets every mark (another user folder is about to be used).
void ForgetSaveFileBackups();
// Deletes every "*.sav" file of the save root (never a slot file).
void DeleteAllSaveFiles();

// Replaces `name` under file root `root` with `size` bytes atomically
// (folders made when missing). The status word: 0, 3 or 5. *opened tells
// whether the temporary file could be created at all. A file put in place
// whose folder could not be synced is written (0): SaveFileWasLeftUnsynced
// says so.
u32 ReplaceSaveFile(int root, const char* name, const void* data, u32 size, bool* opened);

// What the last save-file write of this thread met, for the log: the step
// that failed and the system's error text ("the folder could not be
// synced: Input/output error"), "" after a clean write. Set by
// ReplaceSaveFile, WriteSaveSlotFile and the backups.
const char* GetSaveFileFailureText();
// Whether that write put its new file in place but could not make the
// folder entry durable: the file may not survive a power cut.
bool SaveFileWasLeftUnsynced();
