/*
 * Holds the identity of the running code and data for C++ callers and Lua scripts.
 * LoadDataBuildStamp finds the "Stamp" resource and ApplyDataBuildStamp puts its three values into
 * the globals here, which the getters and script functions read. RegisterBuildStampType has to
 * come first, because the lookup goes through the descriptor it registers. The globals carry no
 * lock, so nothing may write them while another thread reads.
 */
#include "app/build_info.h"

extern "C" {
#include <lua.h>
}

#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "object/script/script_binding_table.h"

namespace {

// app.GetCodeBuildVersion() and app.GetDataBuildVersion(): any arguments
// are ignored; the versions are unsigned numbers.
int Lua_GetCodeBuildVersion(lua_State* state) {
  // The number goes onto the Lua stack, and the returned 1 tells Lua to take one result from it.
  lua_pushnumber(state, lua_Number(GetCodeBuildVersion()));
  return 1;
}

int Lua_GetDataBuildVersion(lua_State* state) {
  lua_pushnumber(state, lua_Number(GetDataBuildVersion()));
  return 1;
}

ScriptBindingRegistrar s_getCodeBuildVersion(g_appScriptBindings, "GetCodeBuildVersion", &Lua_GetCodeBuildVersion);
ScriptBindingRegistrar s_getDataBuildVersion(g_appScriptBindings, "GetDataBuildVersion", &Lua_GetDataBuildVersion);

RsObjectManager<ResourceBuildStamp> g_buildStampManager;

// The size stands for the original record (dispatch pointer, type record,
// two numbers, a text): it seeds the type hash of the stamp's names.
RsTypeDescriptor g_buildStampDescriptor{
    "ResourceBuildStamp", "RStmp", "Databuild timestamp", 24, kRSC_Interface, 0, 0, kRSK_Text,
    &g_buildStampManager};

void WriteBuildStampText(const void* object, OutputDataStream& stream) {
  WriteObjectText(stream, static_cast<RTTIObject*>(const_cast<void*>(object)));
}

// The pointer passes through a typed local and is written back afterwards, so the caller's slot
// ends up with whatever object that local names once the text is read.
void ReadBuildStampText(void** object, InputDataStream& stream) {
  RTTIObject* stamp = static_cast<RTTIObject*>(*object);
  ReadObjectText(stream, stamp);
  *object = stamp;
}

u32 g_perforceChange = 0;
u32 g_timeStamp = 0;
String g_info;

}  // namespace

RTTIType* ResourceBuildStamp::GetStaticType() {
  return StaticTypeRecord<ResourceBuildStamp>(&RTTIObject::GetStaticType, &ClassFactory<ResourceBuildStamp>,
                                              &ResourceBuildStamp::GetAttributes, kMEMTAG_GameRsrc);
}

Array<Attribute*>* ResourceBuildStamp::GetAttributes() {
  return ClassAttributeList<ResourceBuildStamp, RTTIObject>([](Array<Attribute*>& list) {
    using S = ResourceBuildStamp;
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(S, PerforceChange), "PerforceChange"));
    AddAttribute(list,
                 new (kMEMTAG_Attribute) ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(S, TimeStamp), "TimeStamp"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(S, Info), "Info"));
  });
}

RsTypeDescriptor* RsTypeOf<ResourceBuildStamp>::Descriptor() { return &g_buildStampDescriptor; }

void RegisterBuildStampType() {
  // The text reader makes stamps by their class name: the record must exist.
  ResourceBuildStamp::GetStaticType();
  // A descriptor that already has a type index is left alone, which makes a repeated call harmless
  // to the registry.
  if (g_buildStampDescriptor.TypeIndex != kRsNoType) return;
  Rs_DescriptorRegistry::Register(&g_buildStampDescriptor, &ResourceBuildStamp::GetAttributes,
                                  &WriteBuildStampText, &ReadBuildStampText);
}

u32 GetCodeBuildVersion() { return kCodeBuildVersion; }
u32 GetDataBuildVersion() { return g_perforceChange; }

// Info points into g_info's own text, so ResetDataBuildStamp ends its life just as a new stamp
// does.
DataBuildStamp GetDataBuildStamp() { return DataBuildStamp{g_perforceChange, g_timeStamp, g_info.CStr()}; }

void ApplyDataBuildStamp(const ResourceBuildStamp& stamp) {
  g_perforceChange = stamp.PerforceChange;
  g_timeStamp = stamp.TimeStamp;
  g_info.Assign(stamp.Info);
}

void ResetDataBuildStamp() {
  g_perforceChange = 0;
  g_timeStamp = 0;
  g_info = String();
}

bool LoadDataBuildStamp(bool useIntermediateData, const char** unreadableFrom) {
  // Cleared before the first early return, so a non-null path afterwards can only come from a
  // failed load in this call.
  if (unreadableFrom != nullptr) *unreadableFrom = nullptr;
  if (useIntermediateData) return false;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return false;
  const s32 handle = ResolveResourceIdLocked("Stamp", &g_buildStampDescriptor);
  // The row sits above the handle's low four bits, and bit 0 must be set. Handle 0x35 gives row 3
  // and passes if the table has at least four rows; 0x34 is refused for its clear bit, and a
  // negative handle is refused outright.
  const u32 row = u32(handle) >> 4;
  if (handle < 0 || (handle & 1) == 0 || row >= table->GetRowCount()) return false;
  auto* stamp = static_cast<ResourceBuildStamp*>(
      GetResourceInstance(table, row, &g_buildStampDescriptor, kRsPriority_Blocking, false, true, false));
  // The name resolved to a row but no object came of it. The globals keep their former values, and
  // the file's path lets the caller tell this from a missing stamp.
  if (stamp == nullptr) {
    const RsFile* file = table->GetFile(row);
    if (unreadableFrom != nullptr && file != nullptr) *unreadableFrom = file->GetPath();
    return false;
  }
  ApplyDataBuildStamp(*stamp);
  return true;
}
