// HUD: the local player's heads-up display, made by the player's
// controller. Line codes are shown at four priorities (the highest set one
// wins); mission scripts clear them all when every mission ends.
//
// There is no UI kit yet: the HUD keeps what it was asked to show.
//
// Ownership: the player controller that created it. Threads: main thread.
// Failures: a priority outside 0 to 3 is ignored.
#pragma once

#include "core/text/line_code.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class HUD {
public:
  // The game's HUD (lv_hud.h) derives from it; the controller deletes it
  // through this base.
  virtual ~HUD() = default;

  static constexpr s32 kPriorityCount = 4;

  void SetLineCode(s32 priority, const LineCode& code);
  const LineCode& GetLineCode(s32 priority) const;
  bool HasLineCode(s32 priority) const;
  // Clears the line code at every priority.
  void ClearLineCodes();

  // The cutscene system's flag, passed on by the player's controller.
  void SetCutsceneMode(bool cutscene) { m_cutsceneMode = cutscene; }
  bool IsCutsceneMode() const { return m_cutsceneMode; }

  // The entity the HUD tracks (the controller's HUD target).
  EntityRef trackedEntity;

private:
  LineCode m_lines[kPriorityCount];
  u8 m_set[kPriorityCount] = {};
  bool m_cutsceneMode = false;
};
