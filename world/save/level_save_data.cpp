#include "world/save/level_save_data.h"

#include "core/text/data_stream.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

// The fixup list has reading rules of its own (a missing "[" does not stop
// it); compiling and applying are those of any list of records.
template <>
struct ValueKind<Array<SaveData::Fixup>> : RecordListKind<SaveData::Fixup> {
  static void Write(OutputDataStream& stream, const Array<SaveData::Fixup>& value) { WriteFixupList(stream, value); }
  static void Read(InputDataStream& stream, Array<SaveData::Fixup>& value) { ReadFixupList(stream, value); }
};

namespace {

RsObjectManager<SaveData> g_saveDataManager(kMEMTAG_GameRsrc);

// The size of the stored record (dispatch pointer, a Name, an array of
// three words) seeds the type hash of SaveData's resource names.
constexpr u32 kSaveDataObjectSize = 20;

RsTypeDescriptor g_saveDataDescriptor{"SaveData", "SavDt", "Savegame", kSaveDataObjectSize, kRSC_World,
                                      kRSF_NoCompile, 0, kRSK_Text, &g_saveDataManager};

}  // namespace

Array<Attribute*>* SaveData::Fixup::GetAttributes() {
  return ClassAttributeList<SaveData::Fixup>([](Array<Attribute*>& list) {
    using F = SaveData::Fixup;
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(F, Entity), "Entity"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<PrototypeRef>(KW_ATTRIBUTE_OFFSET(F, Prototype), "Prototype"));
  });
}

Array<Attribute*>* SaveData::GetAttributes() {
  return ClassAttributeList<SaveData>([](Array<Attribute*>& list) {
    AddAttribute(list,
                 new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(SaveData, GameState), "GameState"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<SaveData::Fixup>>(
                           KW_ATTRIBUTE_OFFSET(SaveData, Fixups), "Fixups"));
  });
}

RsTypeDescriptor* RsTypeOf<SaveData>::Descriptor() { return &g_saveDataDescriptor; }

void RegisterSaveDataType() {
  if (g_saveDataDescriptor.TypeIndex != kRsNoType) return;
  SaveData::Fixup::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_saveDataDescriptor, &SaveData::GetAttributes,
                                  &WriteRecordResourceText<SaveData>, &ReadRecordResourceText<SaveData>);
}

void WriteSaveDataText(const SaveData* data, OutputDataStream& stream) {
  WriteRecordResourceText<SaveData>(data, stream);
}

SaveData* ReadSaveDataText(SaveData* data, InputDataStream& stream) {
  void* object = data;
  ReadRecordResourceText<SaveData>(&object, stream);
  return static_cast<SaveData*>(object);
}

void WriteFixupList(OutputDataStream& stream, const Array<SaveData::Fixup>& fixups) {
  stream.WriteToken(kTOKEN_ListOpen);
  for (const SaveData::Fixup& fixup : fixups) WriteRecordText(stream, fixup);
  stream.WriteToken(kTOKEN_ListClose);
}

void ReadFixupList(InputDataStream& stream, Array<SaveData::Fixup>& fixups) {
  // Reported when missing; the fixups that follow are read all the same,
  // unless no value stands here at all: reading on would take the entries
  // after it for fixups.
  if (!stream.ExpectToken(kTOKEN_ListOpen) && stream.ReadNull()) {
    fixups.SetCapacity(fixups.Count());
    return;
  }
  const Array<Attribute*>& attributes = *SaveData::Fixup::GetAttributes();
  while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
    if (stream.AtEnd() || stream.IsBlockEnd()) {
      // The list ends without "]": keep what was read, count the error.
      stream.ExpectToken(kTOKEN_ListClose);
      break;
    }
    const size_t before = stream.GetPosition();
    const u32 i = fixups.PushBack(SaveData::Fixup());
    if (i >= fixups.Count()) break;  // no room could be had
    ReadAttributeBlock(stream, &fixups[i], attributes);
    if (stream.GetPosition() == before) {
      // Nothing could be read here: no fixup, and no endless loop.
      fixups.RemoveAt(i);
      break;
    }
  }
  fixups.SetCapacity(fixups.Count());
}
