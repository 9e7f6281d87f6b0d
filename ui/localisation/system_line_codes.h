// System line codes: the messages the program raises on its own (save and
// load errors, warnings before losing progress, controller notices, box
// titles) are named by the values of SystemLineCode; the table
// SystemLineCodes maps each value to the line code whose text is shown.
//
// The table is the resource "StringTable/System" of type SystemLineCodes
// (extension "SysCd", category 0x20, kept loaded once loaded), attribute
// text whose IDMapping is a list of 29 code texts in enum order (extras
// land in the last entry) or a block keyed by kLC_ names:
//   SystemLineCodes{IDMapping={kLC_TitleError=SYS_TITLE_ERROR;};}
// Entries not given stay -1.
//
// Threads: main thread. Failures: a missing table or a value out of range
// gives the missing-code text, never an error.
#pragma once

#include "core/text/enum_registry.h"
#include "core/text/line_code.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;
template <class T>
class Array;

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
  static constexpr const char* kTypeName = "SystemLineCodes";
  static constexpr u32 kCount = 29;
  static Array<Attribute*>* GetAttributes();

  // The line code shown for each system message, -1 where none is given.
  LineCode IDMapping[kCount];

  // The loaded "StringTable/System": the first table found is kept for
  // the rest of the run; while none is found every call looks again.
  static SystemLineCodes* Get();
  // Forgets the kept table (tests; the game keeps it for good).
  static void Forget();
};

KW_TYPE_NAME(SystemLineCodes, "SystemLineCodes");

template <>
struct RsTypeOf<SystemLineCodes> {
  static RsTypeDescriptor* Descriptor();
};

// The registry key of the kLC_ enum.
EnumTypeKey SystemLineCodeEnum();

// The null value for a missing table, else "SystemLineCodes" and its
// block; reading fills the table present, or makes one of 29 entries of -1
// unless the value is null.
void WriteSystemLineCodesText(const void* object, OutputDataStream& stream);
void ReadSystemLineCodesText(void** object, InputDataStream& stream);

// Registers the kLC_ enum and the resource type (again does nothing).
void RegisterSystemLineCodesType();

// The text shown for a system message: "<missing system linecode>" without
// a table or for a value outside 0..28.
const char* SystemLineCodeText(s32 code);
