#include "audio/music_set.h"

#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<MusicSet> g_musicSetManager;

// The record's size in the stored 32-bit layout (the least time between
// states, the table of states and the sequencing flag); it seeds the type
// hash of every music set name.
constexpr u32 kMusicSetObjectSize = 28;

RsTypeDescriptor g_musicSetDescriptor{"MusicSet",
                                      "Music",
                                      "Describes a set of musical pieces.",
                                      kMusicSetObjectSize,
                                      kRSC_Audio,
                                      0,
                                      0,
                                      kRSK_Text,
                                      &g_musicSetManager};

}  // namespace

Array<Attribute*>* MusicSet::GetAttributes() { return ClassAttributeList<MusicSet>(nullptr); }

RsTypeDescriptor* RsTypeOf<MusicSet>::Descriptor() { return &g_musicSetDescriptor; }

void WriteMusicSetText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteRecordText(stream, *static_cast<const MusicSet*>(object));
}

void ReadMusicSetText(void** object, InputDataStream& stream) {
  MusicSet* set = static_cast<MusicSet*>(*object);
  if (set == nullptr && stream.ReadNull()) return;
  if (ReadRecordText(stream, set)) *object = set;
}

void RegisterMusicSetType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  MusicSet::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_musicSetDescriptor, &MusicSet::GetAttributes, &WriteMusicSetText,
                                  &ReadMusicSetText);
}
