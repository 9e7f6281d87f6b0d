// CutsceneClump: the shot-by-shot preload table of a cutscene, the resource
// type "CutsceneClump" (extension "CClmp"):
//   CutsceneClump{Shots=[CutsceneClump::Shot{Frame=0;Clump="Village";ClumpText="";}];PreloadTime=150;}
// Each shot names, from its frame on (30 frames a second of cutscene
// time), the clump of resources it needs: a clump definition by name, or,
// when the name gives none, a definition text ("[path:Type,...]").
//
// A play works on its own copy (CopyForPlay), which makes one runtime
// clump per shot (CreateClumps; null where a shot gives none, so that entry
// i is shot i's), references them (AddReferences) and requests the clumps
// of the shots whose frame is in a window (PreloadShots): frames 0 to 100
// at the start, then 100 + trunc(30 t) to 100 + trunc(30 (t + dt)) at each
// step, about 100 frames ahead of the cutscene. The play's copy always
// holds PreloadTime 150; nothing reads it.
//
// Ownership: the instance table owns loaded records (which never hold
// runtime clumps); a play owns its copy (tag Cutscene) and frees it with
// Destroy, which deletes its runtime clumps. Threads: main thread; the
// requested loads run on the resource threads and are not waited for.
// Failures: unknown clump names give null entries, never requested.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/string.h"
#include "core/types.h"

class Attribute;
class Clump;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

class CutsceneClump {
public:
  struct Shot {
    static constexpr const char* kTypeName = "CutsceneClump::Shot";
    static Array<Attribute*>* GetAttributes();

    u32 Frame = 0;
    String Clump;
    String ClumpText;
  };

  static constexpr const char* kTypeName = "CutsceneClump";
  static constexpr u32 kDefaultPreloadTime = 150;
  // Frames a shot's clump is requested ahead of it.
  static constexpr u32 kFramesAhead = 100;
  static constexpr f32 kFramesPerSecond = 30.0f;
  static Array<Attribute*>* GetAttributes();

  CutsceneClump() = default;
  CutsceneClump(const CutsceneClump&) = delete;
  CutsceneClump& operator=(const CutsceneClump&) = delete;
  ~CutsceneClump();

  // A deep copy of the shots with no runtime clumps and PreloadTime 150
  // (tag Cutscene); null when it cannot be allocated.
  static CutsceneClump* CopyForPlay(const CutsceneClump& resource);
  static void CreateClumps(CutsceneClump* record);
  static void AddReferences(CutsceneClump* record);
  // Requests (level 2, no wait) the clumps of the shots whose Frame lies in
  // [firstFrame, lastFrame].
  static void PreloadShots(CutsceneClump* record, u32 firstFrame, u32 lastFrame);
  // The frames one play step from cutscene time t (seconds) by dt asks
  // for: 100 + trunc(30 t) to 100 + trunc(30 (t + dt)), saturated.
  static void StepWindow(f32 t, f32 dt, u32& firstFrame, u32& lastFrame);
  static void PreloadStep(CutsceneClump* record, f32 t, f32 dt);
  // Deletes the runtime clumps and frees a play's copy.
  static void Destroy(CutsceneClump* record);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

  Array<Shot> Shots{kMEMTAG_Cutscene};
  Array<Clump*> runtimeClumps{kMEMTAG_Cutscene};
  u32 PreloadTime = kDefaultPreloadTime;
};

template <>
struct IsRelocatable<CutsceneClump::Shot> : std::true_type {};

void WriteCutsceneClumpText(const void* object, OutputDataStream& stream);
void ReadCutsceneClumpText(void** object, InputDataStream& stream);

template <>
struct RsTypeOf<CutsceneClump> {
  static RsTypeDescriptor* Descriptor();
};

// Called by RegisterCutsceneType.
void RegisterCutsceneClumpType();
