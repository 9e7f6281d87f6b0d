#include "world/climate/audio_environment.h"

#include "audio/music_set.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

// Setting the backgrounds from a longer list keeps the rule of the text
// form: every entry past the last slot lands in it, the last one winning.
// (Other fixed arrays drop the surplus.)
template <>
void ArrayAttribute<SoundCue>::SetValue(void* base, const Array<SoundCue>& value) const {
  SoundCue* elements = Elements(base);
  if (Count == 0) return;
  for (u32 i = 0; i < value.Count(); ++i) {
    SoundCue& slot = elements[i < Count ? i : Count - 1];
    if (&slot != &value[i]) slot = value[i];
  }
}

namespace {

RsObjectManager<AudioEnvironment> g_audioEnvironmentManager(kMEMTAG_Object);

// The record's size in the stored 32-bit layout (eight cues of three
// words, a Name, an array, a handle); it seeds the type hash of every
// audio environment name.
constexpr u32 kAudioEnvironmentObjectSize = 116;

RsTypeDescriptor g_audioEnvironmentDescriptor{"AudioEnvironment",
                                              "AEnv",
                                              "Data that describes an audio environment.",
                                              kAudioEnvironmentObjectSize,
                                              kRSC_Audio,
                                              0,
                                              0,
                                              kRSK_Text,
                                              &g_audioEnvironmentManager};

template <class T>
void AddAudioEnvironmentAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void AudioEnvironmentTable(Array<Attribute*>& list) {
  using A = AudioEnvironment;
  AddAudioEnvironmentAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(A, PersistantBackground), "PersistantBackground");
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<SoundCue>(
                         kNumWeatherTypes, "Backgrounds", TypesOfWeatherEnum(), KW_ATTRIBUTE_OFFSET(A, Backgrounds)));
  AddAudioEnvironmentAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(A, ReverbPreset), "ReverbPreset");
  AddAudioEnvironmentAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(A, SoundGroups), "SoundGroups");
  AddAudioEnvironmentAttribute<RsRef<MusicSet>>(list, KW_ATTRIBUTE_OFFSET(A, AmbientMusic), "AmbientMusic");
}

}  // namespace

AudioEnvironment::AudioEnvironment() = default;

Array<Attribute*>* AudioEnvironment::GetAttributes() {
  // The weather names must be known before a keyed list is read.
  TypesOfWeatherEnum();
  return ClassAttributeList<AudioEnvironment>(&AudioEnvironmentTable);
}

void WriteAudioEnvironmentText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AudioEnvironment>(object, stream);
}
void ReadAudioEnvironmentText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AudioEnvironment>(object, stream);
}

RsRef<AudioEnvironment> GetAudioEnvironmentRef(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<AudioEnvironment>();
  return RsRef<AudioEnvironment>(ResolveResourceIdLocked(name, &g_audioEnvironmentDescriptor));
}

AudioEnvironment* GetAudioEnvironment(RsRef<AudioEnvironment> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<AudioEnvironment*>(GetResourceInstance(table, handle.Row(), &g_audioEnvironmentDescriptor,
                                                            kRsPriority_Blocking, false, true, false));
}

void RegisterAudioEnvironmentType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterMusicSetType();
  // Compiled blocks find the list by type: build it now.
  AudioEnvironment::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_audioEnvironmentDescriptor, &AudioEnvironment::GetAttributes,
                                  &WriteAudioEnvironmentText, &ReadAudioEnvironmentText);
}
