/*
 * Describes the music records to the reflection and resource systems and looks up loaded sets. The
 * attribute tables give each field its stored name and offset, and some a default; the descriptors
 * tie the two resource types to their extensions and managers. RegisterMusicSetType joins
 * descriptors, tables and text functions. For playback, a name becomes a reference in
 * GetMusicSetRef, the reference a loaded set in GetMusicSet, and FindMusicState picks the state
 * from it.
 */
#include "audio/music_set.h"

#include "core/text/enum_registry.h"
#include "object/reflection/attribute.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<MusicSet> g_musicSetManager;
RsObjectManager<MusicNameTable> g_musicNameTableManager;

// The records' sizes in the stored 32-bit layout; they seed the type hash
// of every name of their type. A set: the least time between states, the
// table of states (count, capacity, cursor, slots, tag and the not-owned
// byte: 24) and the sequencing flag, padded to 32. A name table: its table.
constexpr u32 kMusicSetObjectSize = 32;
// Both sizes are plain numbers because sizeof would follow this build's pointer width, and another
// size would give another type hash. For the set the sum is 4 + 24 + 1 = 29, padded to 32.
constexpr u32 kMusicNameTableObjectSize = 24;

RsTypeDescriptor g_musicSetDescriptor{"MusicSet",
                                      "Music",
                                      "Describes a set of musical pieces.",
                                      kMusicSetObjectSize,
                                      kRSC_Audio,
                                      0,
                                      0,
                                      kRSK_Text,
                                      &g_musicSetManager};

RsTypeDescriptor g_musicNameTableDescriptor{"MusicNameTable",
                                            "MName",
                                            "Music wav names -> display linecodes",
                                            kMusicNameTableObjectSize,
                                            kRSC_Audio,
                                            0,
                                            0,
                                            kRSK_Text,
                                            &g_musicNameTableManager};

// Adds a field to the table and returns its attribute, so that Defaulted can wrap the call. T must
// be the member's own type: the offset is a bare number, and the compiler cannot notice a
// mismatch.
template <class T>
Attribute* MusicMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// The defaults here repeat the member initialisers of MusicState: Loops true, the measure rule and
// SoloDuckAmount 1. Change both places together, or a freshly built state and its described
// default will differ.
void MusicStateTable(Array<Attribute*>& list) {
  using S = MusicState;
  MusicMember<SoundCue>(list, KW_ATTRIBUTE_OFFSET(S, MusicCue), "MusicCue");
  MusicMember<bool>(list, KW_ATTRIBUTE_OFFSET(S, IsMultiChannel), "IsMultiChannel");
  Defaulted(MusicMember<bool>(list, KW_ATTRIBUTE_OFFSET(S, Loops), "Loops"), true);
  Defaulted(MusicMember<MusicTransitionRules>(list, KW_ATTRIBUTE_OFFSET(S, TransitionRule), "TransitionRule"),
            kMTR_OnMeasure);
  MusicMember<u32>(list, KW_ATTRIBUTE_OFFSET(S, Tempo), "Tempo");
  MusicMember<f32>(list, KW_ATTRIBUTE_OFFSET(S, LeadInTime), "LeadInTime");
  MusicMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(S, LoopPoints), "LoopPoints");
  MusicMember<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(S, LoopInterval), "LoopInterval");
  Defaulted(MusicMember<f32>(list, KW_ATTRIBUTE_OFFSET(S, SoloDuckAmount), "SoloDuckAmount"), 1.0f);
  MusicMember<Name>(list, KW_ATTRIBUTE_OFFSET(S, KeyName), "KeyName");
}

void MusicSetTable(Array<Attribute*>& list) {
  using M = MusicSet;
  Defaulted(MusicMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, MinTimeBetweenStates), "MinTimeBetweenStates"), 30.0f);
  MusicMember<HashTable<Name, MusicState>>(list, KW_ATTRIBUTE_OFFSET(M, MusicStates), "MusicStates");
  MusicMember<bool>(list, KW_ATTRIBUTE_OFFSET(M, SequenceMusicStates), "SequenceMusicStates");
}

void MusicNameDataTable(Array<Attribute*>& list) {
  using D = MusicNameData;
  MusicMember<LineCode>(list, KW_ATTRIBUTE_OFFSET(D, SongLineCode), "SongLineCode");
  MusicMember<LineCode>(list, KW_ATTRIBUTE_OFFSET(D, ArtistLineCode), "ArtistLineCode");
}

void MusicNameTableTable(Array<Attribute*>& list) {
  MusicMember<HashTable<Name, MusicNameData>>(list, KW_ATTRIBUTE_OFFSET(MusicNameTable, Names), "Names");
}

}  // namespace

void RegisterMusicTransitionRules() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The position in this list is the registered value, so kMTR_OnMeasure at index 2 gets 2. The
  // order has to follow the enum, and a new rule needs the loop bound raised as well.
  static const char* const kNames[] = {"kMTR_Anytime", "kMTR_OnBeat", "kMTR_OnMeasure"};
  for (s32 i = 0; i < 3; ++i) EnumRegistry::Register(EnumKeyOf<MusicTransitionRules>(), kNames[i], i);
}

Array<Attribute*>* MusicState::GetAttributes() {
  // The text of a TransitionRule is looked up among these names, so they are registered here,
  // whichever caller asks for the table first.
  RegisterMusicTransitionRules();
  return ClassAttributeList<MusicState>(&MusicStateTable);
}

Array<Attribute*>* MusicSet::GetAttributes() {
  // The set's table holds MusicState values, so their attributes are set up first; the same call
  // brings in the transition rule names.
  MusicState::GetAttributes();
  return ClassAttributeList<MusicSet>(&MusicSetTable);
}

Array<Attribute*>* MusicNameData::GetAttributes() { return ClassAttributeList<MusicNameData>(&MusicNameDataTable); }

Array<Attribute*>* MusicNameTable::GetAttributes() {
  // As with the sets, the attributes of the entry type come before those of the table that holds
  // them.
  MusicNameData::GetAttributes();
  return ClassAttributeList<MusicNameTable>(&MusicNameTableTable);
}

// The descriptors sit in the unnamed namespace, so code elsewhere reaches them by type through
// these two functions.
RsTypeDescriptor* RsTypeOf<MusicSet>::Descriptor() { return &g_musicSetDescriptor; }
RsTypeDescriptor* RsTypeOf<MusicNameTable>::Descriptor() { return &g_musicNameTableDescriptor; }

void WriteMusicSetText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<MusicSet>(object, stream);
}
void ReadMusicSetText(void** object, InputDataStream& stream) { ReadRecordResourceText<MusicSet>(object, stream); }
void WriteMusicNameTableText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<MusicNameTable>(object, stream);
}
void ReadMusicNameTableText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<MusicNameTable>(object, stream);
}

RsRef<MusicSet> GetMusicSetRef(const char* name) {
  // A null name counts as an empty one: both give an invalid reference without reaching the
  // resolver.
  if (name == nullptr || name[0] == 0) return RsRef<MusicSet>();
  return RsRef<MusicSet>(ResolveResourceIdLocked(name, &g_musicSetDescriptor));
}

MusicSet* GetMusicSet(RsRef<MusicSet> set) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The order of the tests matters: the row is asked only of a valid reference, and compared only
  // when there is an instance table. A row past the table's end gives null before it is used as an
  // index.
  if (!set.IsValid() || table == nullptr || set.Row() >= table->GetRowCount()) return nullptr;
  // The blocking priority makes the caller wait for a set that is not loaded yet. SetCurrentMusic
  // comes through here when it asks for "Normal", so the wait for a new set falls inside that
  // call.
  return static_cast<MusicSet*>(
      GetResourceInstance(table, set.Row(), &g_musicSetDescriptor, kRsPriority_Blocking, false, true, false));
}

const MusicState* FindMusicState(const MusicSet& set, const Name& state) {
  // In the music service an empty name means that no state is current. A set just made current
  // therefore gets null here, and ChangeDue then lets its first request through at once.
  if (state.IsEmpty()) return nullptr;
  return set.MusicStates.Find(state);
}

void RegisterMusicSetType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Builds the tables, and with them the transition rule names, before the descriptors are
  // registered with the functions that return them.
  MusicSet::GetAttributes();
  MusicNameTable::GetAttributes();
  // The four arguments have to belong to one type. The text functions take untyped pointers, so
  // the compiler would accept those of the other type, and they would then treat the object as the
  // wrong class.
  Rs_DescriptorRegistry::Register(&g_musicSetDescriptor, &MusicSet::GetAttributes, &WriteMusicSetText,
                                  &ReadMusicSetText);
  Rs_DescriptorRegistry::Register(&g_musicNameTableDescriptor, &MusicNameTable::GetAttributes,
                                  &WriteMusicNameTableText, &ReadMusicNameTableText);
}
