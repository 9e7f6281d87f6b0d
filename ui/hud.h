// HUD: the base of every player's heads-up display, made by the player's
// controller (the game's controller makes the game HUD, lv_hud.h).
//
// It keeps the element flags scripts switch on and off (HUDElements), a
// hold count other systems raise while the HUD must stay quiet (cutscenes,
// tutorial cards), and the line-code display: four rows, one per
// LineCodeDisplayPriorities value, of which Draw shows the most important
// active one at the bottom of the screen in "DebugFont" over a translucent
// black box. A stored line beginning with "*" names a line code and shows
// that line's text. The "hud" script functions (RegisterHUDScriptFunctions)
// work on the local player's HUD, which the game installs a finder for
// (SetLocalHUDFinder); without one every function does nothing.
//
// Ownership: the player controller that created it; the HUD holds a
// reference on its owner entity. Threads: main thread.
// Failures: a priority outside 0 to 3 is ignored; without "DebugFont" a
// line is measured at the debug font record's 16 pixels and drawn in the
// text list's default font.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/containers/array.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/type_identity.h"

class Entity;

enum HUDElements : u32 {
  kHUD_Hints = 1,
  kHUD_Alerts = 2,
  kHUD_Dpad = 4,
  kHUD_Resource = 8,
  kHUD_Popcap = 16,
  kHUD_Health = 32,
  kHUD_Timer = 64,
  kHUD_Solos = 128,
  kHUD_Compass = 256,
  kHUD_AcceptReject = 512,
  kHUD_BuildMenu = 1024,
  kHUD_All = 2047,
};

enum LineCodeDisplayPriorities : s32 {
  kLCP_Hint = 0,
  kLCP_Default = 1,
  kLCP_Script = 2,
  kLCP_High = 3,
};

KW_TYPE_NAME(HUDElements, "HUDElements");
KW_TYPE_NAME(LineCodeDisplayPriorities, "LineCodeDisplayPriorities");

struct LineCodeDisplayLine {
  String text;
  s32 height = 0;
};

struct LineCodeDisplayRow {
  bool active = false;
  Array<LineCodeDisplayLine> lines;
  f32 elapsed = 0.0f;
  f32 duration = 0.0f;
};

template <>
struct IsRelocatable<LineCodeDisplayLine> : std::true_type {};

class HUD {
public:
  static constexpr s32 kPriorityCount = 4;

  explicit HUD(Entity* owner = nullptr);
  virtual ~HUD();
  HUD(const HUD&) = delete;
  HUD& operator=(const HUD&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  virtual void SetElement(u32 mask, bool on);
  virtual void SetElements(u32 mask);
  // true: keeps the flags and leaves only kHUD_AcceptReject; false: puts
  // the kept flags back with the current kHUD_AcceptReject bit.
  virtual void SuspendElements(bool suspend);
  // Draws the line-code display, then PostDraw; nothing while the screen
  // fade holds.
  virtual void Update();
  virtual void SetFlag(bool value) { m_flag = value; }
  virtual void Reserved(s32) {}
  virtual void PostDraw() {}
  virtual void Draw();

  u32 GetElementFlags() const { return m_elementFlags; }
  // An element counts as displayed only while nothing holds the HUD.
  bool IsDisplayingElement(u32 mask) const { return (m_elementFlags & mask) != 0 && m_holdCount == 0; }
  bool GetFlag() const { return m_flag; }

  s32 GetHoldCount() const { return m_holdCount; }
  void RaiseHold() { ++m_holdCount; }
  void LowerHold() { --m_holdCount; }

  // Replaces a row's lines by the codes' lines ("*" + name; -1 skipped).
  // The first voiced code of an automatic list gives the row the voice's
  // length and turns automatic off for the rest.
  static void DisplayLineCodes(HUD* hud, const Array<LineCode>& codes, bool automatic, f32 duration, s32 priority);
  static void DisplayLineCode(HUD* hud, LineCode code, bool automatic, f32 duration, s32 priority);
  // Clears the row and shows the text as its only line.
  static void DisplayText(s32 priority, HUD* hud, const char* text, bool automatic);
  // Appends a line (an empty text adds nothing); automatic rows last 0.5 s
  // per stored character.
  static void AddLine(s32 priority, HUD* hud, const char* text, bool automatic, f32 duration);
  void ClearRow(s32 priority);
  void ClearAllRows();
  // The first line's stored text of the most important active row; empty
  // when none, when hints are off or while the HUD is held.
  const char* GetHintText() const;

  const LineCodeDisplayRow& GetRow(s32 priority) const { return m_rows[priority & 3]; }
  Entity* GetOwner() { return m_owner.Get(); }

  // The cutscene system's flag, passed on by the player's controller.
  void SetCutsceneMode(bool cutscene) { m_cutsceneMode = cutscene; }
  bool IsCutsceneMode() const { return m_cutsceneMode; }

  // The entity the HUD tracks (the controller's HUD target).
  EntityRef trackedEntity;

protected:
  // Kept for the game's HUD; the base fills none of them.
  String m_text8;
  Array<String> m_texts;
  String m_text8b;
  f32 m_value = 0.0f;

private:
  EntityRef m_owner;
  LineCodeDisplayRow m_rows[kPriorityCount];
  u32 m_elementFlags = 0;
  u32 m_savedElementFlags = 0;
  bool m_flag = false;
  s32 m_holdCount = 0;
  bool m_cutsceneMode = false;
};

// The height a line's display text takes, word-wrapped in "DebugFont" to
// the display width less 80 pixels (16 without the font).
s32 MeasureHUDLine(const char* text);

// The local player's HUD, as the game finds it; null when none.
using LocalHUDFinder = HUD* (*)();
void SetLocalHUDFinder(LocalHUDFinder finder);
HUD* GetLocalHUD();

// Registers the enums HUDElements and LineCodeDisplayPriorities and fills
// the "hud" script table (once).
void RegisterHUDScriptFunctions();
