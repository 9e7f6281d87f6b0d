/*
 * Holds a cutscene both as a text resource and as the state of one running play. Registration
 * publishes the attribute table and the text functions; a play then works on its own copy of the
 * record, which Update advances step by step and EndPlay takes down. Entering and leaving cutscene
 * mode are paired through inCutsceneMode, and their effects on the world go through the
 * CutsceneHelpers singleton. The timeline owns the commands, so deleting it lets them give back
 * what they changed, and that must happen while cutscene mode still holds.
 */
#include "cutscene/cutscene.h"

#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "cutscene/cutscene_clump.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_text_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "object/entity/entity.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

// The record owns its timeline: a text that names Timeline again with no
// value would otherwise leave the first one unowned. Otherwise as every
// pointer to a reflected object (object_kinds.h).
template <>
struct ValueKind<CutsceneTimeline*, void> : ObjectPointerKind<CutsceneTimeline> {
  static void Read(InputDataStream& stream, CutsceneTimeline*& value) {
    if (stream.ReadNull()) {
      // Deleting a null pointer does nothing, so a null value read into an empty slot is fine too.
      delete value;
      value = nullptr;
      return;
    }
    ObjectPointerKind<CutsceneTimeline>::Read(stream, value);
  }
};

namespace {

CutsceneTextManager<Cutscene> g_cutsceneResourceManager;

// The record's size in the stored 32-bit layout; it seeds the type hash of
// every cutscene name. The eight attributes (32 bytes: names, strings,
// handles and pointers of one word, the flag padded), the origin matrix and
// rotation (80), the named-actor table and the four lists of the play (five
// three-word structures, 60), the shot clump and domain pointers, team
// override and world index (16), ten play flags (12 padded), the sound
// list (12) and the last flag (4 padded): 216.
constexpr u32 kCutsceneObjectSize = 216;

RsTypeDescriptor g_cutsceneDescriptor{"Cutscene",         "Ctsn",
                                      "Description of a cutscene",
                                      kCutsceneObjectSize,
                                      kRSC_Animation,     kRSF_Unloadable,
                                      0,                  kRSK_Text,
                                      &g_cutsceneResourceManager};

// These strings are the keys of the stored text, so a renamed one no longer matches existing data.
// Play state such as origin or skippable is left out on purpose of the list and so is neither read
// nor written.
void CutsceneTable(Array<Attribute*>& list) {
  using C = Cutscene;
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Name), "Name");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, SoundGroup), "SoundGroup");
  AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, LoopCount), "LoopCount");
  AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(C, Notes), "Notes");
  AddReferenceAttribute<CutsceneTimeline*>(list, KW_ATTRIBUTE_OFFSET(C, Timeline), "Timeline");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CutsceneMode), "CutsceneMode");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, DefaultLightingGroup), "DefaultLightingGroup");
  AddReferenceAttribute<RsRef<CutsceneClump>>(list, KW_ATTRIBUTE_OFFSET(C, PreloadTable), "PreloadTable");
}

// The Name is never freed, so the returned reference stays valid for the whole run. Call it only
// to initialise a static, as TakesCamera does, or each call leaves another Name behind.
const Name& StaticName(const char* text) { return *new Name(Name::Intern(text, kNAME_Static)); }

// Camera paths and camera placements take the camera: a record holding one
// plays in cutscene mode.
bool TakesCamera(const CutsceneCommand* command) {
  static const Name& followPath = StaticName("CcCameraFollowPath");
  static const Name& setTransform = StaticName("CcCameraSetTransform");
  const RTTIType* type = command->GetType();
  return TypeHasName(type, followPath) || TypeHasName(type, setTransform);
}

}  // namespace

Array<Attribute*>* Cutscene::GetAttributes() { return ClassAttributeList<Cutscene>(&CutsceneTable); }

Cutscene::~Cutscene() { EndPlay(); }

// Widened to 64 bits before adding, because 2,147,483,647 + 1 does not fit an s32. LoopCount 0
// gives 1, 2 gives 3, and -1 gives 2,147,483,648.
s64 Cutscene::PlayCount() const { return LoopCount < 0 ? s64(2147483647) + 1 : s64(LoopCount) + 1; }

RsRef<Cutscene> Cutscene::FindByName(const char* name) {
  if (name == nullptr || name[0] == '\0' || g_cutsceneDescriptor.TypeIndex == kRsNoType) return RsRef<Cutscene>();
  return RsRef<Cutscene>(ResolveResourceIdLocked(name, &g_cutsceneDescriptor));
}

void Cutscene::PrepareLoaded(Cutscene* record) {
  // Without a timeline nothing is derived, and CutsceneMode keeps the value the text gave it.
  if (record == nullptr || record->Timeline == nullptr) return;
  // A manager is made only when none exists, and only that one is destroyed at the end, so the
  // call leaves a running manager alone.
  const bool madeManager = CutsceneManager::Get() == nullptr;
  if (madeManager) CutsceneManager::Create();
  record->Timeline->Sort();
  bool marked = false;
  {
    // The inner block ends this scope before the temporary manager is destroyed below.
    CutsceneHelpers::CurrentCutsceneScope current(record);
    for (CutsceneCommand* command : record->Timeline->GetCommands()) {
      if (TakesCamera(command)) marked = true;
      command->Prepare();
    }
  }
  // Overwrites whatever the text stored: one camera command is enough for true, none gives false.
  record->CutsceneMode = marked;
  if (madeManager) CutsceneManager::Destroy();
}

RsTypeDescriptor* RsTypeOf<Cutscene>::Descriptor() { return &g_cutsceneDescriptor; }

void WriteCutsceneText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<Cutscene>(object, stream);
}
void ReadCutsceneText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<Cutscene, kMEMTAG_Cutscene>(object, stream);
}

void RegisterCutsceneType() {
  // The type index doubles as the "already registered" mark, which makes repeated calls harmless.
  if (g_cutsceneDescriptor.TypeIndex != kRsNoType) return;
  RegisterCutsceneCommandTypes();
  CutsceneTimeline::GetStaticType();
  RegisterCutsceneClumpType();
  // Compiled blocks find the lists by type: build them now.
  Cutscene::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_cutsceneDescriptor, &Cutscene::GetAttributes, &WriteCutsceneText,
                                  &ReadCutsceneText);
}

// ---- The play ---------------------------------------------------------------------------------

namespace {

CutsceneHelpers* PlayHelpers() { return CutsceneHelpers::Get(); }

// An entity queued for deletion still resolves but counts as gone here.
bool IsLive(Entity* entity) { return entity != nullptr && !entity->IsDeleteQueued(); }

}  // namespace

Cutscene* Cutscene::CreatePlayCopy() const {
  // Allocation and construction are separate so that a failed allocation can return null before
  // any constructor runs. The copy constructor is deleted, so a new attribute must also be copied
  // by hand below, or plays will run with its default.
  void* memory = MemNew(sizeof(Cutscene), kMEMTAG_Cutscene);
  if (memory == nullptr) return nullptr;
  Cutscene* copy = ::new (memory) Cutscene();
  copy->Name = Name;
  copy->SoundGroup = SoundGroup;
  copy->Notes = Notes;
  copy->LoopCount = LoopCount;
  // The copy needs a timeline of its own: sharing the template's would make both records delete
  // it.
  copy->Timeline = Timeline != nullptr ? CutsceneTimeline::Instantiate(*Timeline) : nullptr;
  copy->CutsceneMode = CutsceneMode;
  copy->origin = origin;
  copy->originRotation = originRotation;
  copy->domain = domain;
  copy->teamTypeOverride = teamTypeOverride;
  copy->DefaultLightingGroup = DefaultLightingGroup;
  copy->worldIndex = worldIndex;
  copy->PreloadTable = PreloadTable;
  return copy;
}

void Cutscene::BeginShotPreload() {
  // The null test keeps a second call from replacing, and so leaking, a clump that is already
  // there.
  if (shotClump == nullptr && PreloadTable.IsValid()) {
    // Get loads the clump resource (blocking) when it is not loaded yet.
    if (const CutsceneClump* resource = PreloadTable.Get()) {
      shotClump = CutsceneClump::CopyForPlay(*resource);
      if (shotClump != nullptr) {
        CutsceneClump::CreateClumps(shotClump);
        CutsceneClump::AddReferences(shotClump);
        CutsceneClump::PreloadShots(shotClump, 0, CutsceneClump::kFramesAhead);
      }
    }
  }
  if (Timeline != nullptr) Timeline->BeginPreload();
}

void Cutscene::Update(f32 dt) {
  // Mode is entered before the timeline runs, so commands started in this step already find it in
  // force.
  if (CutsceneMode && !inCutsceneMode) EnterCutsceneMode();
  if (actorsHiddenAtStart.Count() != 0) {
    CutsceneHelpers* helpers = PlayHelpers();
    for (EntityRef& ref : actorsHiddenAtStart) {
      Entity* entity = ref.Get();
      if (entity != nullptr && helpers != nullptr) helpers->Unhide(entity);
    }
    // Emptying the list makes the unhiding a one-time event of the first step.
    actorsHiddenAtStart.SetCount(0);
  }
  if (Timeline == nullptr) return;
  // Runs ahead of Timeline->Update, so it works from the time reached by the previous step.
  if (shotClump != nullptr) CutsceneClump::PreloadStep(shotClump, Timeline->GetCurrentTime(), dt);
  Timeline->Update(dt);
}

void Cutscene::Skip() {
  if (!skippable) return;
  skipped = true;
  playForever = false;
  if (Timeline == nullptr) return;
  Timeline->Stop();
  // Commands look at this flag themselves; the climate override commands, for instance, register
  // nothing when started while skipping.
  for (CutsceneCommand* command : Timeline->GetCommands()) command->skipping = true;
}

void Cutscene::EnterCutsceneMode() {
  if (inCutsceneMode) return;
  // Set before the helpers are looked up, so a missing singleton does not make each Update try
  // again.
  inCutsceneMode = true;
  // Fixed at entry: a play that loops forever or forbids skipping makes Skip return at once.
  skippable = !playForever && !canNeverBeSkipped;
  CutsceneHelpers* helpers = PlayHelpers();
  if (helpers == nullptr) return;
  helpers->PauseClimate(*this);
  // Balanced by the -1 in EndPlay; the count lets several plays overlap.
  helpers->AdjustSceneCutsceneCount(+1);
  CutsceneRunning = true;
  helpers->TellPlayers(*this, true);
  helpers->OnEnterCutsceneMode(this);
  // The entities hidden are collected in hiddenNonActors, from which EndPlay shows them again.
  if (hiddenTypes.Count() != 0) helpers->HideNonActors(hiddenNonActors, *this, hiddenTypes);
  helpers->ResetOverrideCamera();
  if (!SoundGroup.IsEmpty()) helpers->WaitForSoundGroup(SoundGroup);
}

void Cutscene::EndPlay() {
  // Goes first because command destructors restore world settings to what cutscene mode holds, and
  // leaving the mode below then clears those.
  delete Timeline;
  Timeline = nullptr;
  if (shotClump != nullptr) CutsceneClump::Destroy(shotClump);
  shotClump = nullptr;
  CutsceneHelpers* helpers = PlayHelpers();
  // While a loop restarts, inCutsceneMode stays true, so the next round does not enter again and
  // the scene count is not raised twice.
  if (inCutsceneMode && (helpers == nullptr || !helpers->restarting)) {
    inCutsceneMode = false;
    if (helpers != nullptr) {
      helpers->LeaveCameraOverride();
      helpers->TellPlayers(*this, false);
      helpers->RestoreClimate(*this);
      // The flag stays while another play still holds cutscene mode, so
      // that low-priority voices stay quiet until the last one ends.
      if (helpers->AdjustSceneCutsceneCount(-1) <= 0) CutsceneRunning = false;
      for (EntityRef& ref : hiddenNonActors) {
        Entity* entity = ref.Get();
        if (IsLive(entity)) helpers->Unhide(entity);
      }
      helpers->SnapCameras();
    }
    // Cleared only on a real exit; across a restart the list is still needed to show those
    // entities at the end.
    hiddenNonActors.SetCount(0);
  }
  disabledLightingGroups.SetCount(0);
  DefaultLightingGroup = 0;
}

void Cutscene::HideNamedActors() {
  CutsceneHelpers* helpers = PlayHelpers();
  if (helpers == nullptr) return;
  Array<Entity*> actors{kMEMTAG_Container};
  namedActors.CollectEntities(actors);
  for (Entity* entity : actors) {
    if (!IsLive(entity) || entity->GetWorld() == nullptr) continue;
    helpers->Hide(entity);
    // Kept as a reference rather than a pointer, since the actor may be gone by the first Update,
    // which skips a null result.
    actorsHiddenAtStart.PushBack(EntityRef::FromEntity(entity));
  }
}

void Cutscene::SetDefaultHiddenTypes() {
  static const char* const kTypes[] = {"Unit",           "Character", "AIAvatar",
                                       "AvatarVehicle",  "MissionSpotlight", "SecondaryMissionSpotlight",
                                       "RaceSpotlight",  "Animal",    "NPC"};
  // Interned once and kept for the whole run. The literal 9 here and in both loops must match the
  // length of kTypes.
  static const ::Name* names = [] {
    ::Name* made = new ::Name[9];
    for (u32 i = 0; i < 9; ++i) made[i] = ::Name::Intern(kTypes[i], kNAME_Static);
    return made;
  }();
  for (u32 i = 0; i < 9; ++i) hiddenTypes.PushBack(names[i]);
}

Entity* Cutscene::FindNamedEntity(const ::Name& name) {
  Entity* entity = namedActors.Find(name);
  if (entity == nullptr) return nullptr;
  CutsceneHelpers* helpers = PlayHelpers();
  // MapActor may answer with a different entity than the bound one; without helpers the bound one
  // is returned as it is.
  return helpers != nullptr ? helpers->MapActor(entity) : entity;
}

void Cutscene::AddNamedEntity(Entity* entity, const ::Name& name) {
  namedActors.Set(name, EntityRef::FromEntity(entity));
}

void Cutscene::SetLightingGroupDisabled(u32 group, bool enable) {
  s32 found = -1;
  // The scan keeps the last match, which is enough because a group is appended only when absent.
  for (u32 i = 0; i < disabledLightingGroups.Count(); ++i)
    if (disabledLightingGroups[i] == group) found = s32(i);
  if (enable) {
    // With {3, 5, 7}, enabling 3 leaves {7, 5}, so nothing may rely on the order of this list.
    if (found >= 0) disabledLightingGroups.RemoveAtSwap(u32(found));
  } else if (found < 0) {
    disabledLightingGroups.PushBack(group);
  }
}

void Cutscene::SetOriginRotation(const quat& rotation) {
  originRotation = rotation;
  // Transforming the zero point yields the matrix's translation; it must be read before origin is
  // rebuilt.
  const vec3 position = mat4::TransformPoint3(origin, vec3{0.0f, 0.0f, 0.0f});
  origin = mat4::FromQuatPosition(rotation, position);
}

bool Cutscene::HasRunOut() const {
  // Tested before playForever, so setting finished ends even an endless play.
  if (finished) return true;
  if (playForever) return false;
  return Timeline == nullptr || Timeline->IsFinished();
}
