// Cutscene: one cutscene as data, the resource type "Cutscene" (extension
// "Ctsn"), stored as attribute text such as
//   Cutscene{Name=Intro;SoundGroup=;LoopCount=0;Notes="";CutsceneMode=false;
//            DefaultLightingGroup=0;}
// The loaded record is a template: the manager plays it through a
// CutsceneRef (cutscene_manager.h) and never changes it.
//
// This record knows the cutscene's name, sound group, loop count, notes,
// cutscene-mode flag and default lighting group. Its command timeline and
// shot-by-shot preload table are not read: their keys are skipped, so a
// play runs no commands and lasts 0.5 s for each time it plays.
//
// Registration: RegisterCutsceneType once, before any thread starts (later
// calls do nothing); the instance table owns the records (tag Cutscene).
// Threads: GetCutscene blocks the calling thread while the record loads
// (the main thread). Failures: an unknown name, an unregistered type or a
// record that does not load give null; unknown attributes are skipped.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/text/string.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

struct Cutscene {
  static constexpr const char* kTypeName = "Cutscene";

  Name CutsceneName;          // "Name"
  Name SoundGroup;
  // Further plays after the first; negative: 2,147,483,647 of them.
  s32 LoopCount = 0;
  String Notes;
  bool CutsceneMode = false;
  u32 DefaultLightingGroup = 0;

  // How many times the cutscene plays in all (LoopCount + 1, or
  // 2,147,483,648 for a negative count).
  s64 PlayCount() const;
};

template <>
struct IsRelocatable<Cutscene> : std::true_type {};

// "Cutscene{...}" as above; the reader takes the block from its "{" (the
// type word already read).
void WriteCutscene(OutputDataStream& stream, const Cutscene& cutscene);
void ReadCutsceneBlock(InputDataStream& stream, Cutscene& cutscene);

template <>
struct RsTypeOf<Cutscene> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterCutsceneType();

// The handle of the cutscene resource of that name (the invalid handle for
// null, "" or an unregistered type).
RsRef<Cutscene> FindCutsceneRef(const char* name);
// The loaded record of a handle, loading it (blocking) when needed; null
// for an invalid handle or a record that does not load.
const Cutscene* GetCutscene(RsRef<Cutscene> cutscene);
