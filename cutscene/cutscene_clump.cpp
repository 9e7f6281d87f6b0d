/*
 * Turns a cutscene's list of shots into resource requests made ahead of time, and registers that
 * list as a text resource type. A play copies the loaded record, makes a runtime clump for each
 * shot, references those clumps and then requests, step by step, the ones whose frame falls in a
 * window running ahead of the clock. Shots and runtime clumps are paired by index, so clumps must
 * be created before a step can request anything. Destroying the copy deletes its clumps.
 */
#include "cutscene/cutscene_clump.h"

#include <new>

#include "core/math/saturate.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "cutscene/cutscene_text_manager.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "resource/clumps/clump.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

CutsceneTextManager<CutsceneClump> g_cutsceneClumpManager;

// The record's size in the stored 32-bit layout (two three-word arrays and
// a word); it seeds the type hash of every clump table's name.
constexpr u32 kCutsceneClumpObjectSize = 28;

RsTypeDescriptor g_cutsceneClumpDescriptor{"CutsceneClump",
                                           "CClmp",
                                           "Shot-by-shot clump for a cutscene",
                                           kCutsceneClumpObjectSize,
                                           kRSC_Animation,
                                           0,
                                           0,
                                           kRSK_Text,
                                           &g_cutsceneClumpManager};

void ShotTable(Array<Attribute*>& list) {
  using S = CutsceneClump::Shot;
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(S, Frame), "Frame");
  AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(S, Clump), "Clump");
  AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(S, ClumpText), "ClumpText");
}

// runtimeClumps is left out of the table, so reflection sees only the authored data and not the
// pointers a play creates.
void ClumpTable(Array<Attribute*>& list) {
  using C = CutsceneClump;
  AddReferenceAttribute<Array<CutsceneClump::Shot>>(list, KW_ATTRIBUTE_OFFSET(C, Shots), "Shots");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, PreloadTime), "PreloadTime");
}

// The window's ends of a play step: frames as saturated whole numbers.
u32 WindowFrame(f32 seconds) {
  // The fraction is dropped after scaling: 2.05 seconds gives 61.5, then 61, and so frame 161.
  // Saturation holds a huge time at the largest s32, and adding 100 to that still fits in a u32.
  const s32 frames = SaturateToS32(f64(CutsceneClump::kFramesPerSecond * seconds));
  // A time never runs below 0, so frames are never negative.
  return CutsceneClump::kFramesAhead + u32(frames > 0 ? frames : 0);
}

}  // namespace

Array<Attribute*>* CutsceneClump::Shot::GetAttributes() { return ClassAttributeList<Shot>(&ShotTable); }
Array<Attribute*>* CutsceneClump::GetAttributes() { return ClassAttributeList<CutsceneClump>(&ClumpTable); }

// Because this is noexcept, a null from MemNew makes the new expression skip the constructor and
// yield null, which CopyForPlay tests for.
void* CutsceneClump::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
void CutsceneClump::operator delete(void* block) { MemDelete(block); }

CutsceneClump::~CutsceneClump() {
  for (Clump* clump : runtimeClumps)
    if (clump != nullptr) Clump::Delete(clump);
  runtimeClumps.SetCount(0);
}

CutsceneClump* CutsceneClump::CopyForPlay(const CutsceneClump& resource) {
  CutsceneClump* copy = new CutsceneClump;
  if (copy == nullptr) return nullptr;
  copy->Shots.Reserve(resource.Shots.Count());
  for (const Shot& shot : resource.Shots) copy->Shots.PushBack(shot);
  // The resource's own PreloadTime is not carried over.
  copy->PreloadTime = kDefaultPreloadTime;
  return copy;
}

void CutsceneClump::CreateClumps(CutsceneClump* record) {
  if (record == nullptr) return;
  // Clumps from an earlier call go first, so a repeated call neither leaks them nor leaves the
  // list longer than Shots.
  for (Clump* clump : record->runtimeClumps)
    if (clump != nullptr) Clump::Delete(clump);
  record->runtimeClumps.SetCount(0);
  for (const Shot& shot : record->Shots) {
    const char* name = shot.Clump.CStr() != nullptr ? shot.Clump.CStr() : "";
    ::Clump* clump = ::Clump::CreateByName(name);
    // The definition text is tried only when the name gave no clump, so a shot with both uses the
    // named one.
    if (clump == nullptr && shot.ClumpText.Length() != 0) clump = ::Clump::CreateImmediate(shot.ClumpText.CStr());
    // A null is pushed too: leaving it out would shift the later entries and pair them with the
    // wrong shot's frame.
    record->runtimeClumps.PushBack(clump);
  }
}

void CutsceneClump::AddReferences(CutsceneClump* record) {
  if (record == nullptr) return;
  for (Clump* clump : record->runtimeClumps)
    if (clump != nullptr) Clump::AdjustReference(1, clump);
}

// Every shot is tested, so Shots need not be sorted by frame. Stopping at the shorter list means a
// record without runtime clumps requests nothing.
void CutsceneClump::PreloadShots(CutsceneClump* record, u32 firstFrame, u32 lastFrame) {
  if (record == nullptr) return;
  for (u32 i = 0; i < record->Shots.Count() && i < record->runtimeClumps.Count(); ++i) {
    const u32 frame = record->Shots[i].Frame;
    Clump* clump = record->runtimeClumps[i];
    if (clump != nullptr && frame >= firstFrame && frame <= lastFrame) Clump::Preload(clump, 2);
  }
}

// Both ends belong to the window, and a step that begins where the last one ended starts on its
// final frame. From 2.0 by 0.05 seconds the window is 160 to 161 and the next starts at 161, so no
// frame falls between steps, but a shot at 161 is requested twice.
void CutsceneClump::StepWindow(f32 t, f32 dt, u32& firstFrame, u32& lastFrame) {
  firstFrame = WindowFrame(t);
  lastFrame = WindowFrame(t + dt);
}

void CutsceneClump::PreloadStep(CutsceneClump* record, f32 t, f32 dt) {
  u32 first = 0;
  u32 last = 0;
  StepWindow(t, dt, first, last);
  PreloadShots(record, first, last);
}

void CutsceneClump::Destroy(CutsceneClump* record) { delete record; }

RsTypeDescriptor* RsTypeOf<CutsceneClump>::Descriptor() { return &g_cutsceneClumpDescriptor; }

void WriteCutsceneClumpText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<CutsceneClump>(object, stream);
}
void ReadCutsceneClumpText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<CutsceneClump, kMEMTAG_Cutscene>(object, stream);
}

void RegisterCutsceneClumpType() {
  // A descriptor that already has a type index is not registered again, so repeated calls do
  // nothing.
  if (g_cutsceneClumpDescriptor.TypeIndex != kRsNoType) return;
  CutsceneClump::Shot::GetAttributes();
  CutsceneClump::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_cutsceneClumpDescriptor, &CutsceneClump::GetAttributes,
                                  &WriteCutsceneClumpText, &ReadCutsceneClumpText);
}
