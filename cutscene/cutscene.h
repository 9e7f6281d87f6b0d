// Cutscene: one cutscene as data, the resource type "Cutscene" (extension
// "Ctsn"), stored as attribute text such as
//   Cutscene{Name=Intro;SoundGroup=;LoopCount=0;Notes="";
//            Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;}]};
//            CutsceneMode=false;DefaultLightingGroup=0;PreloadTable=@;}
// The loaded record is a template: its timeline is never run (each play
// runs a copy), and a record loaded from a resource file is used exactly
// as stored. A record read from a script's text is made ready by
// PrepareLoaded (sorted, commands prepared, CutsceneMode derived).
//
// The record also holds the state of a play (origin, named actors, hidden
// entities, disabled lighting groups, shot clump, play flags); a resource
// record keeps it at its defaults.
//
// Registration: RegisterCutsceneType once before any thread starts (later
// calls do nothing): Cutscene, CutsceneClump and the command classes.
// Ownership: the instance table owns loaded records; a record owns its
// timeline and its shot clump. Threads: main thread; RsRef<Cutscene>::Get
// blocks while the record loads. Failures: an unknown name gives the
// invalid handle, a record that does not load null; text errors are
// reported by the stream and the attributes read before them are kept.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/entity/entity_name_table.h"
#include "object/entity/entity_ref.h"

class Attribute;
class CutsceneClump;
class CutsceneTimeline;
class Domain;
class Entity;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

struct Cutscene {
  static constexpr const char* kTypeName = "Cutscene";
  // Name, SoundGroup, LoopCount, Notes, Timeline, CutsceneMode,
  // DefaultLightingGroup, PreloadTable; none with a description.
  static Array<Attribute*>* GetAttributes();

  Cutscene() = default;
  Cutscene(const Cutscene&) = delete;
  Cutscene& operator=(const Cutscene&) = delete;
  // Deletes the timeline and the shot clump.
  ~Cutscene();

  // The resource of that name (the invalid handle for null or "", without
  // taking the name lock, and for an unregistered type).
  static RsRef<Cutscene> FindByName(const char* name);
  // Makes a record read from a text ready: sorts its commands, prepares
  // each with the record as the current cutscene, and sets CutsceneMode to
  // whether a camera path or camera placement command is among them.
  static void PrepareLoaded(Cutscene* record);

  // How many times the cutscene plays in all (LoopCount + 1, or
  // 2,147,483,648 for a negative count).
  s64 PlayCount() const;

  // ---- The play (a copy of the resource record) ----
  // A copy for one play: the names, notes, loop count, a fresh timeline,
  // CutsceneMode, origin, domain, team override, default lighting group,
  // world index and preload table; the rest at the defaults. Null when out
  // of memory.
  Cutscene* CreatePlayCopy() const;
  // Starts shot preloading (loading the clump resource when it is not
  // loaded yet) and primes the timeline; with this copy current.
  void BeginShotPreload();
  // One simulation step: enters cutscene mode when CutsceneMode is set,
  // shows the actors hidden at start, preloads the coming shots, runs the
  // timeline.
  void Update(f32 dt);
  // Only when skippable: skipped, no longer forever, the timeline stopped
  // and every command skipping.
  void Skip();
  // Once per play: pauses the clock and ambient music, counts the scene's
  // cutscene mode, tells the players, hides the non-actors, resets the
  // override camera and waits for the sound group.
  void EnterCutsceneMode();
  // Deletes the timeline and the shot clump; unless a loop restarts the
  // play, leaves cutscene mode undoing what entering did.
  void EndPlay();
  // Hides the live named actors of the world until the first Update.
  void HideNamedActors();
  // Appends the nine default hidden types (without clearing).
  void SetDefaultHiddenTypes();
  // The bound live entity passed through MapActor, or null.
  Entity* FindNamedEntity(const ::Name& name);
  void AddNamedEntity(Entity* entity, const ::Name& name);
  // enable true: the group leaves the disabled list (the last entry takes
  // its place); false: appended when not there.
  void SetLightingGroupDisabled(u32 group, bool enable);
  // The origin rotation set and the matrix rebuilt, keeping the position.
  void SetOriginRotation(const quat& rotation);
  // Runs out: finished, or its timeline (none counts) finished while it
  // does not play forever.
  bool HasRunOut() const;

  ::Name Name;
  ::Name SoundGroup;
  // Further plays after the first; negative: 2,147,483,647 of them.
  s32 LoopCount = 0;
  String Notes;
  CutsceneTimeline* Timeline = nullptr;
  bool CutsceneMode = false;
  u32 DefaultLightingGroup = 0;
  RsRef<CutsceneClump> PreloadTable;

  // Play state (a resource record keeps these defaults).
  mat4 origin = mat4::Identity();
  quat originRotation = quat::Identity();
  NamedEntityTable namedActors;
  Array<::Name> hiddenTypes{kMEMTAG_Cutscene};
  Array<EntityRef> actorsHiddenAtStart{kMEMTAG_Cutscene};
  Array<EntityRef> hiddenNonActors{kMEMTAG_Cutscene};
  Array<u32> disabledLightingGroups{kMEMTAG_Cutscene};
  CutsceneClump* shotClump = nullptr;
  Domain* domain = nullptr;
  s32 teamTypeOverride = -2;
  u32 worldIndex = 0;
  bool finished = false;
  bool skippable = false;
  bool skipped = false;
  bool playForever = false;
  bool shutPlayerUp = true;
  bool detachPlayer = true;
  bool canNeverBeSkipped = false;
  bool inCutsceneMode = false;
  bool savedClockPaused = false;
  bool savedAmbientMusic = false;
  bool destroyHotrods = true;
  // Sounds that sound commands left playing; released with the sound
  // group when the play ends.
  Array<PoolHandle> sounds{kMEMTAG_Cutscene};
};

// "Cutscene{...}" as above, or the null value for null.
void WriteCutsceneText(const void* object, OutputDataStream& stream);
// Into the record in the slot, or a new one; the null value leaves the
// empty slot null.
void ReadCutsceneText(void** object, InputDataStream& stream);

template <>
struct RsTypeOf<Cutscene> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterCutsceneType();
