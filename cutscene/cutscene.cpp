#include "cutscene/cutscene.h"

#include <new>

#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsObjectManager<Cutscene> g_cutsceneResourceManager;

// The size seeds the type hash of the cutscenes' resource names; it stands
// for the full record (commands included) and never follows sizeof.
RsTypeDescriptor g_cutsceneDescriptor{"Cutscene",         "Ctsn",
                                      "Description of a cutscene",
                                      96,
                                      kRSC_Animation,     kRSF_Unloadable,
                                      0,                  kRSK_Text,
                                      &g_cutsceneResourceManager};

void WriteCutsceneText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteCutscene(stream, *static_cast<const Cutscene*>(object));
}

void ReadCutsceneText(void** object, InputDataStream& stream) {
  if (*object == nullptr) {
    if (stream.ReadNull()) return;
    void* memory = MemNew(sizeof(Cutscene), kMEMTAG_Cutscene);
    if (memory == nullptr) return;
    *object = ::new (memory) Cutscene();
  }
  ReadCutsceneBlock(stream, *static_cast<Cutscene*>(*object));
}

}  // namespace

s64 Cutscene::PlayCount() const { return LoopCount < 0 ? s64(2147483647) + 1 : s64(LoopCount) + 1; }

RsTypeDescriptor* RsTypeOf<Cutscene>::Descriptor() { return &g_cutsceneDescriptor; }

void RegisterCutsceneType() {
  if (g_cutsceneDescriptor.TypeIndex != kRsNoType) return;
  Rs_DescriptorRegistry::Register(&g_cutsceneDescriptor, nullptr, &WriteCutsceneText, &ReadCutsceneText);
}

RsRef<Cutscene> FindCutsceneRef(const char* name) {
  if (name == nullptr || name[0] == '\0' || g_cutsceneDescriptor.TypeIndex == kRsNoType) return RsRef<Cutscene>();
  return RsRef<Cutscene>(ResolveResourceIdLocked(name, &g_cutsceneDescriptor));
}

const Cutscene* GetCutscene(RsRef<Cutscene> cutscene) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!cutscene.IsValid() || table == nullptr || cutscene.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<const Cutscene*>(GetResourceInstance(table, cutscene.Row(), &g_cutsceneDescriptor,
                                                          kRsPriority_Blocking, false, true, false));
}

void WriteCutscene(OutputDataStream& stream, const Cutscene& cutscene) {
  stream.BeginBlock("Cutscene");
  stream.WriteKey("Name");
  stream.WriteName(cutscene.CutsceneName);
  stream.WriteKey("SoundGroup");
  stream.WriteName(cutscene.SoundGroup);
  stream.WriteKey("LoopCount");
  stream.WriteS32(cutscene.LoopCount);
  stream.WriteKey("Notes");
  stream.WriteString(cutscene.Notes);
  stream.WriteKey("CutsceneMode");
  stream.WriteBool(cutscene.CutsceneMode);
  stream.WriteKey("DefaultLightingGroup");
  stream.WriteU32(cutscene.DefaultLightingGroup);
  stream.EndBlock();
}

void ReadCutsceneBlock(InputDataStream& stream, Cutscene& cutscene) {
  InlineString<32> key;
  stream.BeginBlock();
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t before = stream.GetPosition();
    stream.ReadStringKey(key);
    if (key.EqualsText("Name"))
      stream.ReadName(cutscene.CutsceneName);
    else if (key.EqualsText("SoundGroup"))
      stream.ReadName(cutscene.SoundGroup);
    else if (key.EqualsText("LoopCount"))
      stream.ReadS32(cutscene.LoopCount);
    else if (key.EqualsText("Notes"))
      stream.ReadString(cutscene.Notes);
    else if (key.EqualsText("CutsceneMode"))
      stream.ReadBool(cutscene.CutsceneMode);
    else if (key.EqualsText("DefaultLightingGroup"))
      stream.ReadU32(cutscene.DefaultLightingGroup);
    else
      stream.SkipValue();
    // A reader that cannot move on would loop for ever on a broken text.
    if (stream.GetPosition() == before) break;
  }
  stream.EndBlock();
}
