// CcPlayVignette: one cutscene starts another (a vignette) at its start
// time. The vignette is placed at OriginPosition / OriginOrientation (with
// OriginRelative: offset by the starting play's origin along the world
// axes, its angles added component by component), takes the starting
// play's domain, team override, a copy of its named actors and its world,
// and plays side by side with it through the manager. The command watches
// it as a listener: when the starting play's timeline is torn down while
// the vignette still plays, StopOnCutsceneEnd stops it at once (marked
// skipped when it may be skipped); without it the vignette plays on.
//
// The command is instant (the starting timeline does not wait) and ignores
// the skipping flag. Ownership: the manager owns the vignette's ref; the
// command only watches it (the manager clears the watched ref when the
// vignette ends). Threads: main thread. Failures: an invalid or unloadable
// resource creates nothing and registers no listener.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"

struct Cutscene;

class CcPlayVignette : public CutsceneCommandClass<CcPlayVignette, kCC_PlayVignette>,
                       public CutsceneManager::CutsceneListener {
public:
  // Name, OriginPosition, OriginOrientation, OriginRelative,
  // StopOnCutsceneEnd.
  static void OwnAttributes(Array<Attribute*>& list);

  CcPlayVignette() = default;
  // Copies the attributes; the watched ref starts as none.
  CcPlayVignette(const CcPlayVignette& other);
  ~CcPlayVignette() override;

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  RsRef<Cutscene> Name;
  vec3 OriginPosition{0.0f, 0.0f, 0.0f};
  // Euler angles in degrees.
  vec3 OriginOrientation{0.0f, 0.0f, 0.0f};
  bool OriginRelative = false;
  bool StopOnCutsceneEnd = true;
};
