// System line codes: the messages the program raises on its own (save and
// load errors, warnings before losing progress, controller notices, box
// titles) are named by the values of SystemLineCode; the table
// SystemLineCodes maps each value to the line code whose text is shown.
//
// Until the user interface loads string tables there is no table:
// SystemLineCodes::Get answers null and every system text is
// "<missing system linecode>".
//
// Threads: main thread. Failures: a missing table or a value out of range
// gives the missing-code text, never an error.
#pragma once

#include "core/text/line_code.h"
#include "core/types.h"

enum SystemLineCode : s32 {
  kLC_GameName = 0,
  kLC_SaveSubtitle = 1,
  kLC_TitleController = 2,
  kLC_TitleSignOut = 3,
  kLC_TitleSignIn = 4,
  kLC_TitleWarning = 5,
  kLC_TitleError = 6,
  kLC_TitleConfirm = 7,
  kLC_ControllerReconnect = 8,
  kLC_SignedOutProfile = 9,
  kLC_SignedIn = 10,
  kLC_WarningOverwriteSave = 11,
  kLC_WarningNoSaveDeviceSelected = 12,
  kLC_WarningSaveDeviceRemoved = 13,
  kLC_WarningBackToMenuLoseProgress = 14,
  kLC_ErrorInternal = 15,
  kLC_ErrorSaveDataRead = 16,
  kLC_ErrorSaveDataCorrupt = 17,
  kLC_ErrorSaveDataOwner = 18,
  kLC_ErrorSaveDeviceNotFound = 19,
  kLC_ErrorSaveDataNotFound = 20,
  kLC_ErrorSaveDataAccess = 21,
  kLC_ErrorSaveDeviceRemoved = 22,
  kLC_ErrorSaveNoFreeSpace = 23,
  kLC_ErrorSaveIncompatible = 24,
  kLC_ErrorSaveNotRead = 25,
  kLC_PromptSaveCorruptDelete = 26,
  kLC_PromptSaveDataOwnerWrite = 27,
  kLC_InstallingTrophies = 28,
};

struct SystemLineCodes {
  static constexpr u32 kCount = 29;

  // The line code shown for each system message, -1 where none is given.
  LineCode IDMapping[kCount];

  // The loaded table, or null while none is loaded.
  static SystemLineCodes* Get();
};

// The text shown for a system message: "<missing system linecode>" without
// a table or for a value outside 0..28.
const char* SystemLineCodeText(s32 code);
