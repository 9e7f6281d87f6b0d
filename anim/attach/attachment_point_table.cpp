/*
 * Describes the attachment point table to the reflection and resource systems and gives callers
 * checked access to a loaded one. Registration hands over the descriptor, the attribute list and
 * the text reader and writer, which the resource system then uses to build tables from data.
 * Callers go from a handle to the table, from a name to its list of indices, and pass each index
 * through ValidIndex before using it on AttachmentPoints. Registration must come before tables are
 * looked up by type.
 */
#include "anim/attach/attachment_point_table.h"

#include "anim/resource/tuple_list_kind.h"
#include "core/log/log.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

// An explicit specialization has to be declared before the first use that would instantiate the
// general template, so it stands ahead of GetAttributes.
template <>
struct ValueKind<Array<AttachmentPoint>> : TupleListKind<AttachmentPoint> {};

namespace {

RsObjectManager<AttachmentPointTable> g_attachmentPointTableManager;

// The table's size in the stored layout (a hash table, an array and the
// object word); it seeds the type hash of every table name.
constexpr u32 kAttachmentPointTableObjectSize = 32;

RsTypeDescriptor g_attachmentPointTableDescriptor{"AttachmentPointTable",
                                                  "Atach",
                                                  "Skeletal attachment points",
                                                  kAttachmentPointTableObjectSize,
                                                  kRSC_Animation,
                                                  0,
                                                  0,
                                                  kRSK_Text,
                                                  &g_attachmentPointTableManager};

}  // namespace

AttachmentPointTable::AttachmentPointTable()
    : IndexHashTable(kMEMTAG_AnimData), AttachmentPoints(kMEMTAG_AnimData) {}

Array<Attribute*>* AttachmentPointTable::GetAttributes() {
  return ClassAttributeList<AttachmentPointTable>([](Array<Attribute*>& list) {
    using T = AttachmentPointTable;
    // The quoted strings are the field names in the text data, as in IndexHashTable={Hand=[0,1];}.
    // Renaming a member must leave them unchanged, or existing tables no longer match.
    AddReferenceAttribute<HashTable<Name, Array<int>>>(list, KW_ATTRIBUTE_OFFSET(T, IndexHashTable),
                                                       "IndexHashTable")
        ->SetDescription("Hash table into arrays of indices using a Name as key.");
    AddReferenceAttribute<Array<AttachmentPoint>>(list, KW_ATTRIBUTE_OFFSET(T, AttachmentPoints), "AttachmentPoints")
        ->SetDescription("The attachment points composed of joint name, position and euler angles.");
  });
}

const Array<int>* AttachmentPointTable::FindIndices(const Name& name) const { return IndexHashTable.Find(name); }

bool AttachmentPointTable::ValidIndex(int index) const {
  // The sign is tested first because -1 cast to u32 would become a huge number. In a table of two
  // points, 0 and 1 pass and 2 fails.
  if (index >= 0 && u32(index) < AttachmentPoints.Count()) return true;
  if (!m_reportedBadIndex) {
    // The flag is mutable so that this const query can set it. It limits the log to one line per
    // table, however often bad data is asked about.
    m_reportedBadIndex = true;
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "attachment points: index %d is outside the table's %u points; skipped",
               index, AttachmentPoints.Count());
  }
  return false;
}

void WriteAttachmentPointTableText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AttachmentPointTable>(object, stream);
}
void ReadAttachmentPointTableText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AttachmentPointTable>(object, stream);
}

AttachmentPointTable* GetAttachmentPointTable(RsRef<AttachmentPointTable> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The order matters: the row may be used to read its descriptor only after the handle, the
  // manager and the row bound have been checked.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // Rows hold resources of many types. Comparing descriptor addresses is what makes the
  // static_cast below valid; a handle to another type answers null.
  if (table->GetRowDescriptor(handle.Row()) != &g_attachmentPointTableDescriptor) return nullptr;
  return static_cast<AttachmentPointTable*>(GetResourceInstance(table, handle.Row(), &g_attachmentPointTableDescriptor,
                                                                kRsPriority_Blocking, false, true, false));
}

void RegisterAttachmentPointTableType() {
  static bool registered = false;
  if (registered) return;
  // Set before the calls below, so a nested call would return at once.
  registered = true;
  AttachmentPointTable::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_attachmentPointTableDescriptor, &AttachmentPointTable::GetAttributes,
                                  &WriteAttachmentPointTableText, &ReadAttachmentPointTableText);
}
