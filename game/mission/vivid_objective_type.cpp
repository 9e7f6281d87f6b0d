/*
 * Connects quest objectives to the resource system as a text-based type and gives lookups by name
 * and by handle. RegisterVividObjectiveType hands the descriptor and the two text callbacks to the
 * registry; until then lookups by name return the invalid handle. FindVividObjectiveRef turns a
 * name into a handle, and GetVividObjective turns the handle into the loaded record. The callbacks
 * pass through WriteVividObjective and ReadVividObjectiveBlock, which must agree on the attribute
 * names.
 */
#include "game/mission/vivid_objective_type.h"

#include <new>

#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsObjectManager<VividObjective> g_vividObjectiveManager;

// The size stands for the record as the data was built for (an object
// header, two names, the flag and two line codes): it seeds the type hash
// of the objectives' resource names, so it never follows sizeof.
RsTypeDescriptor g_vividObjectiveDescriptor{"VividObjective",
                                            "Vivid",
                                            "Vivid objective state to be used by quests/missions",
                                            40,
                                            kRSC_Game,
                                            0,
                                            0,
                                            kRSK_Text,
                                            &g_vividObjectiveManager};

void WriteVividObjectiveText(const void* object, OutputDataStream& stream) {
  WriteVividObjective(stream, *static_cast<const VividObjective*>(object));
}

// A null *object asks for a new record and a non-null one is read over in place. If allocation
// fails, *object stays null and the stream is left where it was.
void ReadVividObjectiveText(void** object, InputDataStream& stream) {
  if (*object == nullptr) {
    // MemNew gives raw memory, so the placement new below must run before the reader touches the
    // names and line codes.
    void* memory = MemNew(sizeof(VividObjective), kMEMTAG_Object);
    if (memory == nullptr) return;
    *object = ::new (memory) VividObjective();
  }
  ReadVividObjectiveBlock(stream, *static_cast<VividObjective*>(*object));
}

}  // namespace

RsTypeDescriptor* RsTypeOf<VividObjective>::Descriptor() { return &g_vividObjectiveDescriptor; }

void RegisterVividObjectiveType() {
  // TypeIndex doubles as the mark of registration, which is why a second call returns here instead
  // of registering the descriptor twice.
  if (g_vividObjectiveDescriptor.TypeIndex != kRsNoType) return;
  Rs_DescriptorRegistry::Register(&g_vividObjectiveDescriptor, nullptr, &WriteVividObjectiveText,
                                  &ReadVividObjectiveText);
}

RsRef<VividObjective> FindVividObjectiveRef(const char* name) {
  // The empty test reads name[0], so the null test has to come first.
  if (name == nullptr || name[0] == '\0' || g_vividObjectiveDescriptor.TypeIndex == kRsNoType)
    return RsRef<VividObjective>();
  return RsRef<VividObjective>(ResolveResourceIdLocked(name, &g_vividObjectiveDescriptor));
}

const VividObjective* GetVividObjective(RsRef<VividObjective> objective) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table before it is used as an index: in a table of 12 rows, row
  // 11 passes and row 12 gives null.
  if (!objective.IsValid() || table == nullptr || objective.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<const VividObjective*>(GetResourceInstance(table, objective.Row(), &g_vividObjectiveDescriptor,
                                                                kRsPriority_Blocking, false, true, false));
}

// Each key written here needs a branch of the same spelling in ReadVividObjectiveBlock; otherwise
// the value is skipped on reading and lost.
void WriteVividObjective(OutputDataStream& stream, const VividObjective& objective) {
  stream.BeginBlock("VividObjective");
  stream.WriteKey("ObjectiveAlias");
  stream.WriteName(objective.ObjectiveAlias);
  stream.WriteKey("bChecked");
  stream.WriteBool(objective.bChecked);
  stream.WriteKey("DescriptionLineCode");
  LineCode::Write(stream, objective.DescriptionLineCode);
  stream.WriteKey("CounterLineCode");
  LineCode::Write(stream, objective.CounterLineCode);
  stream.WriteKey("IconAlias");
  stream.WriteName(objective.IconAlias);
  stream.EndBlock();
}

// Attributes may come in any order, and a repeated one is read again into the same field. One that
// is absent leaves its field alone, so a new record keeps its defaults and a reread one its
// earlier values.
void ReadVividObjectiveBlock(InputDataStream& stream, VividObjective& objective) {
  InlineString<32> key;
  stream.BeginBlock();
  // AtEnd stops the loop on a text that is cut off before its closing brace.
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    // Remembered to detect a pass that consumed nothing, neither key nor value.
    const size_t before = stream.GetPosition();
    stream.ReadStringKey(key);
    if (key.EqualsText("ObjectiveAlias"))
      stream.ReadName(objective.ObjectiveAlias);
    else if (key.EqualsText("bChecked"))
      stream.ReadBool(objective.bChecked);
    else if (key.EqualsText("DescriptionLineCode"))
      LineCode::Read(stream, objective.DescriptionLineCode);
    else if (key.EqualsText("CounterLineCode"))
      LineCode::Read(stream, objective.CounterLineCode);
    else if (key.EqualsText("IconAlias"))
      stream.ReadName(objective.IconAlias);
    else
      stream.SkipValue();
    // A reader that cannot move on would loop for ever on a broken text.
    if (stream.GetPosition() == before) break;
  }
  stream.EndBlock();
}

