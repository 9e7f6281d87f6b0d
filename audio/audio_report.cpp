/*
 * Describes the three audio data resources to the resource system. Table functions list the stored
 * fields of each record by offset and text name, and the shared record reader and writer are
 * instantiated once per resource class. RegisterAudioReportTypes joins each descriptor to its
 * attribute list, writer and reader. A project's report is reached in two steps: its name is
 * formatted and resolved to a handle, and the handle then queues the load.
 */
#include "audio/audio_report.h"

#include <cstdio>
#include <new>

#include "core/containers/rs_ref.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// T must be the exact type of the member at the offset: the call passes just an offset and a name,
// so a mismatch is not noticed here.
template <class T>
void AddReportAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// ProjectIndex is left out on purpose of the stored form: the audio system fills it in when it
// registers the properties, since it depends on the project index the kit gave.
void SoundPropertiesTable(Array<Attribute*>& list) {
  using P = SoundProperties;
  AddReportAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(P, Id), "Id");
  AddReportAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Is3D), "Is3D");
  AddReportAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, HeadRelative), "HeadRelative");
  AddReportAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Loops), "Loops");
  AddReportAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, UnloadOnSilence), "UnloadOnSilence");
  AddReportAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, Duration), "Duration");
  AddReportAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RetriggerRadius), "RetriggerRadius");
  AddReportAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, CutoffRadius), "CutoffRadius");
  AddReportAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(P, MaxRetriggerInstances), "MaxRetriggerInstances");
  AddReportAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, MinRetriggerTime), "MinRetriggerTime");
  AddReportAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, SoundDelayTime), "SoundDelayTime");
  AddReportAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(P, CategoriesToDuck), "CategoriesToDuck");
  AddReportAttribute<Array<f32>>(list, KW_ATTRIBUTE_OFFSET(P, DuckingVolumes), "DuckingVolumes");
  AddReportAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(P, Name), "Name");
  AddReportAttribute<HashTable<Name, s32>>(list, KW_ATTRIBUTE_OFFSET(P, Params), "Params");
}

void ProgrammerReportGroupTable(Array<Attribute*>& list) {
  AddReportAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(ProgrammerReportGroup, Name), "Name");
  AddReportAttribute<Array<s32>>(list, KW_ATTRIBUTE_OFFSET(ProgrammerReportGroup, IDs), "IDs");
}

void AudioProgrammerReportTable(Array<Attribute*>& list) {
  using R = AudioProgrammerReport;
  AddReportAttribute<Array<SoundProperties>>(list, KW_ATTRIBUTE_OFFSET(R, Events), "Events");
  AddReportAttribute<Array<ProgrammerReportGroup>>(list, KW_ATTRIBUTE_OFFSET(R, Groups), "Groups");
  // The first part of each pair is the preset's name, the second its index within the project; the
  // audio system keys its reverb tables by the name.
  AddReportAttribute<Array<Tuple<Name, s32>>>(list, KW_ATTRIBUTE_OFFSET(R, Reverbs), "Reverbs");
}

void AudioWavebankDataTable(Array<Attribute*>& list) {
  AddReportAttribute<Array<LineCode>>(list, KW_ATTRIBUTE_OFFSET(AudioWavebankData, WavNames), "WavNames");
  AddReportAttribute<Array<f32>>(list, KW_ATTRIBUTE_OFFSET(AudioWavebankData, WavLengths), "WavLengths");
}

void AudioWavbankMarkersTable(Array<Attribute*>& list) {
  AddReportAttribute<Array<u16>>(list, KW_ATTRIBUTE_OFFSET(AudioWavbankMarkers, CueIndices), "CueIndices");
  AddReportAttribute<Array<u16>>(list, KW_ATTRIBUTE_OFFSET(AudioWavbankMarkers, CuePoints), "CuePoints");
}

// One manager per class, declared ahead of the descriptors because each descriptor takes the
// address of its own.
RsObjectManager<AudioProgrammerReport> g_reportManager(kMEMTAG_GameRsrc);
RsObjectManager<AudioWavebankData> g_wavebankManager(kMEMTAG_GameRsrc);
RsObjectManager<AudioWavbankMarkers> g_markersManager(kMEMTAG_GameRsrc);

// Object sizes of the stored 32-bit layout (three-word arrays); they seed
// the type hash of every name of the type.
RsTypeDescriptor g_reportDescriptor{"AudioProgrammerReport", "PrRpt", "FMOD Programmer report", 36,
                                    kRSC_Audio, kRSF_Unloadable, 0, kRSK_Text, &g_reportManager};
// 24 is two arrays of three 4-byte words, 2 * 3 * 4; the report above has three arrays, hence 36.
// Do not replace these with sizeof: in a 64-bit build the result would differ and change the type
// hash. A new array field changes the stored size too.
RsTypeDescriptor g_wavebankDescriptor{"AudioWavebankData", "WvDta", "FMOD wavebank list data", 24,
                                      kRSC_Audio, kRSF_Unloadable, 0, kRSK_Text, &g_wavebankManager};
RsTypeDescriptor g_markersDescriptor{"AudioWavbankMarkers", "WvCue", "FMOD wavebank marker list", 24,
                                     kRSC_Audio, kRSF_Unloadable, 0, kRSK_Text, &g_markersManager};

}  // namespace

Array<Attribute*>* SoundProperties::GetAttributes() { return ClassAttributeList<SoundProperties>(&SoundPropertiesTable); }

Array<Attribute*>* ProgrammerReportGroup::GetAttributes() {
  return ClassAttributeList<ProgrammerReportGroup>(&ProgrammerReportGroupTable);
}

Array<Attribute*>* AudioProgrammerReport::GetAttributes() {
  return ClassAttributeList<AudioProgrammerReport>(&AudioProgrammerReportTable);
}

Array<Attribute*>* AudioWavebankData::GetAttributes() {
  return ClassAttributeList<AudioWavebankData>(&AudioWavebankDataTable);
}

Array<Attribute*>* AudioWavbankMarkers::GetAttributes() {
  return ClassAttributeList<AudioWavbankMarkers>(&AudioWavbankMarkersTable);
}

// The void pointers give the three types one signature that the registry accepts. The object must
// really be of the class named here, as the cast is not checked.
void WriteAudioProgrammerReportText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AudioProgrammerReport>(object, stream);
}
void ReadAudioProgrammerReportText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AudioProgrammerReport, kMEMTAG_GameRsrc>(object, stream);
}
void WriteAudioWavebankDataText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AudioWavebankData>(object, stream);
}
void ReadAudioWavebankDataText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AudioWavebankData, kMEMTAG_GameRsrc>(object, stream);
}
void WriteAudioWavbankMarkersText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<AudioWavbankMarkers>(object, stream);
}
void ReadAudioWavbankMarkersText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<AudioWavbankMarkers, kMEMTAG_GameRsrc>(object, stream);
}

// The descriptor is a static object, so the pointer stays good for the whole run.
const RsTypeDescriptor* GetAudioProgrammerReportDescriptor() { return &g_reportDescriptor; }
const RsTypeDescriptor* GetAudioWavebankDataDescriptor() { return &g_wavebankDescriptor; }
const RsTypeDescriptor* GetAudioWavbankMarkersDescriptor() { return &g_markersDescriptor; }

// "Voice_A" gives "Audio/Soundbanks/Voice_A/Voice_A_Win". A buffer that is too small gets a
// shortened name that still ends in a zero, and the caller is not told.
void FormatProgrammerReportName(const char* project, char* out, u32 size) {
  if (size == 0) return;
  if (project == nullptr) project = "";
  std::snprintf(out, size, "Audio/Soundbanks/%s/%s_%s", project, project, "Win");
}

s32 ResolveProgrammerReport(const char* project) {
  // An empty project would otherwise format to "Audio/Soundbanks//_Win" and be looked up like a
  // real name. -16 is 0xFFFFFFF0, whose low bit is clear; the audio system's row loader refuses
  // such handles.
  if (project == nullptr || project[0] == '\0') return -16;
  // The fixed parts take 22 characters and the project appears twice, so names of up to 244
  // characters fit with the closing zero.
  char name[512];
  FormatProgrammerReportName(project, name, sizeof name);
  return ResolveResourceIdLocked(name, &g_reportDescriptor);
}

// The instance that the load call returns is ignored and nothing is pinned, so a caller that needs
// the report must still lock its row. Without an instance manager, or with a row past the table's
// end, the call has no effect.
void PreloadProgrammerReport(s32 handle) {
  const RsRef<AudioProgrammerReport> ref(handle);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!ref.IsValid() || table == nullptr || ref.Row() >= table->GetRowCount()) return;
  GetResourceInstance(table, ref.Row(), &g_reportDescriptor, kRsPriority_Blocking, false, false, false);
}

void RegisterAudioReportTypes() {
  // Set before the work starts, so a nested call returns at once. It is a plain flag without a
  // lock, so the first call must not be made from two threads together.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Compiled blocks find the lists by type: build them now.
  SoundProperties::GetAttributes();
  ProgrammerReportGroup::GetAttributes();
  AudioProgrammerReport::GetAttributes();
  AudioWavebankData::GetAttributes();
  AudioWavbankMarkers::GetAttributes();
  // The registry gets the GetAttributes function itself along with the writer and reader. All
  // three must belong to the descriptor's class, because the void pointers hide a mix-up from the
  // compiler.
  Rs_DescriptorRegistry::Register(&g_reportDescriptor, &AudioProgrammerReport::GetAttributes,
                                  &WriteAudioProgrammerReportText, &ReadAudioProgrammerReportText);
  Rs_DescriptorRegistry::Register(&g_wavebankDescriptor, &AudioWavebankData::GetAttributes,
                                  &WriteAudioWavebankDataText, &ReadAudioWavebankDataText);
  Rs_DescriptorRegistry::Register(&g_markersDescriptor, &AudioWavbankMarkers::GetAttributes,
                                  &WriteAudioWavbankMarkersText, &ReadAudioWavbankMarkersText);
}
