/*
 * Maps each system message value to the line code whose text is shown. RegisterSystemLineCodesType
 * must run first: it registers the enum names and ties the descriptor to the attribute list and
 * the text reader and writer. SystemLineCodeText then asks Get for the table, which is looked up
 * by resource name and kept in one shared pointer, and turns the entry into text.
 */
#include "ui/localisation/system_line_codes.h"

#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

constexpr const char kMissingSystemLineCode[] = "<missing system linecode>";

// The address is the enum's registry key.
const char g_systemLineCodeEnumKey = 0;

RsObjectManager<SystemLineCodes> g_systemLineCodesManager;

// 29 line codes of 4 bytes: the stored size, seed of the names' type hash.
constexpr u32 kSystemLineCodesObjectSize = 116;

RsTypeDescriptor g_systemLineCodesDescriptor{"SystemLineCodes",
                                             "SysCd",
                                             "IDs for linecodes used to display system messages",
                                             kSystemLineCodesObjectSize,
                                             kRSC_Interface,
                                             0,
                                             0,
                                             kRSK_Text,
                                             &g_systemLineCodesManager};

// Null until Get first finds the table, and again after Forget. This pointer does not own the
// table.
SystemLineCodes* g_systemLineCodes = nullptr;

}  // namespace

EnumTypeKey SystemLineCodeEnum() { return &g_systemLineCodeEnumKey; }

Array<Attribute*>* SystemLineCodes::GetAttributes() {
  // One attribute covers the whole array. The enum key passed with it is the one the kLC_ names
  // are registered under, so entries can be named in the text form.
  return ClassAttributeList<SystemLineCodes>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<LineCode>(
                           kCount, "IDMapping", SystemLineCodeEnum(), KW_ATTRIBUTE_OFFSET(SystemLineCodes, IDMapping)));
  });
}

SystemLineCodes* SystemLineCodes::Get() {
  if (g_systemLineCodes != nullptr) return g_systemLineCodes;
  // Resolved by name, with the descriptor giving the type. The handle packs a flag in bit 0 and a
  // row index from bit 4 up: 0x51 has the flag set and means row 5.
  const s32 handle = ResolveResourceIdLocked("StringTable/System", &g_systemLineCodesDescriptor);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // A handle without its flag, or with a row past the table's end, gives null before any instance
  // is asked for. Nothing is kept then, so a later call tries again.
  if (table == nullptr || (handle & 1) == 0 || (u32(handle) >> 4) >= table->GetRowCount()) return nullptr;
  // The request has blocking priority, so the first successful call can take as long as a load. A
  // null result is stored as null, which leaves the next call free to look again.
  g_systemLineCodes = static_cast<SystemLineCodes*>(GetResourceInstance(
      table, u32(handle) >> 4, &g_systemLineCodesDescriptor, kRsPriority_Blocking, false, true, false));
  return g_systemLineCodes;
}

void SystemLineCodes::Forget() { g_systemLineCodes = nullptr; }

RsTypeDescriptor* RsTypeOf<SystemLineCodes>::Descriptor() { return &g_systemLineCodesDescriptor; }

void WriteSystemLineCodesText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<SystemLineCodes>(object, stream);
}
void ReadSystemLineCodesText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<SystemLineCodes>(object, stream);
}

void RegisterSystemLineCodesType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The position in this list becomes the enum value, so the order must match SystemLineCode
  // exactly. A name added to the enum needs its place here, a larger kCount and a larger
  // kSystemLineCodesObjectSize.
  static const char* const kNames[SystemLineCodes::kCount] = {
      "kLC_GameName",
      "kLC_SaveSubtitle",
      "kLC_TitleController",
      "kLC_TitleSignOut",
      "kLC_TitleSignIn",
      "kLC_TitleWarning",
      "kLC_TitleError",
      "kLC_TitleConfirm",
      "kLC_ControllerReconnect",
      "kLC_SignedOutProfile",
      "kLC_SignedIn",
      "kLC_WarningOverwriteSave",
      "kLC_WarningNoSaveDeviceSelected",
      "kLC_WarningSaveDeviceRemoved",
      "kLC_WarningBackToMenuLoseProgress",
      "kLC_ErrorInternal",
      "kLC_ErrorSaveDataRead",
      "kLC_ErrorSaveDataCorrupt",
      "kLC_ErrorSaveDataOwner",
      "kLC_ErrorSaveDeviceNotFound",
      "kLC_ErrorSaveDataNotFound",
      "kLC_ErrorSaveDataAccess",
      "kLC_ErrorSaveDeviceRemoved",
      "kLC_ErrorSaveNoFreeSpace",
      "kLC_ErrorSaveIncompatible",
      "kLC_ErrorSaveNotRead",
      "kLC_PromptSaveCorruptDelete",
      "kLC_PromptSaveDataOwnerWrite",
      "kLC_InstallingTrophies",
  };
  // Index 6, for example, registers "kLC_TitleError" with the value 6, the same index
  // SystemLineCodeText uses on IDMapping.
  for (u32 i = 0; i < SystemLineCodes::kCount; ++i) EnumRegistry::Register(SystemLineCodeEnum(), kNames[i], s32(i));
  SystemLineCodes::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_systemLineCodesDescriptor, &SystemLineCodes::GetAttributes,
                                  &WriteSystemLineCodesText, &ReadSystemLineCodesText);
}

const char* SystemLineCodeText(s32 code) {
  const SystemLineCodes* table = SystemLineCodes::Get();
  // The sign is tested before the cast to unsigned. Code 28 is the last one accepted; 29 and -1
  // both give the fixed text.
  if (table == nullptr || code < 0 || u32(code) >= SystemLineCodes::kCount) return kMissingSystemLineCode;
  return LineCode::GetText(table->IDMapping[code]);
}
