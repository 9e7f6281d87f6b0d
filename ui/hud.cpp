/*
 * Lets game code and Lua scripts put lines of text into priority rows and draws one of those rows
 * at the bottom of the screen. Text enters through DisplayLineCodes or DisplayText, which empty
 * the row first, and ends in AddLine, which measures the line and sets the row's duration. Update
 * leads to Draw, which picks the row and stacks its lines by the stored heights. The script
 * functions look up the local HUD on each call, so a finder has to be installed before they have
 * any effect on a HUD.
 */
#include "ui/hud.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/script/script_binding_table.h"
#include "object/values/sound_cue.h"
#include "platform/gfx/text_lines.h"
#include "platform/sync.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

LocalHUDFinder g_localHUDFinder = nullptr;

// Looks the font up afresh on each call and gives null if the graphics manager, the font manager
// or the font is absent, so callers have to handle null.
Font* FindDebugFont() {
  GraphicsManager* graphics = GraphicsManager::Get();
  FontManager* fonts = graphics != nullptr ? graphics->GetFontManager() : nullptr;
  return fonts != nullptr ? fonts->FindFont(Name::Intern("DebugFont")) : nullptr;
}

// The text a stored line shows: a "*" line is its line code's text.
const char* DisplayTextOf(const String& stored) {
  const char* text = stored.CStr();
  if (text[0] == '*') return LineCode::GetText(LineCode::Intern(text + 1));
  return text;
}

// Guards the indexing of m_rows; script arguments can arrive here as -1 or 4, and both are
// refused.
bool ValidPriority(s32 priority) { return priority >= 0 && priority < HUD::kPriorityCount; }

}  // namespace

HUD::HUD(Entity* owner) : m_owner(EntityRef::FromEntity(owner)) {}

HUD::~HUD() = default;

// Being noexcept, a null from MemNew makes the new expression yield null without running the
// constructor.
void* HUD::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_DebugUI); }

void HUD::operator delete(void* block) noexcept { MemDelete(block); }

void HUD::SetElement(u32 mask, bool on) {
  if (on)
    m_elementFlags |= mask;
  else
    m_elementFlags &= ~mask;
}

void HUD::SetElements(u32 mask) { m_elementFlags = mask; }

// With flags 515 (Hints, Alerts, AcceptReject), suspending saves 515 and leaves 512. If
// AcceptReject is switched off meanwhile, resuming gives 3, because that bit comes from the
// current flags and the others from the saved ones. Changes made to other bits during the
// suspension are therefore dropped. Resuming needs an earlier suspend, as the saved flags start at
// 0.
void HUD::SuspendElements(bool suspend) {
  if (suspend) {
    m_savedElementFlags = m_elementFlags;
    SetElements(m_elementFlags & kHUD_AcceptReject);
  } else {
    SetElements((m_savedElementFlags & ~u32(kHUD_AcceptReject)) | (m_elementFlags & kHUD_AcceptReject));
  }
}

void HUD::Update() {
  // A positive hold skips PostDraw as well, whereas m_holdCount silences only the base Draw and
  // still lets PostDraw run.
  if (SceneTargets* targets = SceneTargets::Get(); targets != nullptr && targets->GetHold() > 0.0f) return;
  Draw();
  PostDraw();
}

void HUD::Draw() {
  if ((m_elementFlags & kHUD_Hints) == 0 || m_holdCount != 0) return;
  const LineCodeDisplayRow* row = nullptr;
  // Searches from the highest priority down and stops at the first active row, so lower rows stay
  // stored but hidden until the higher one is cleared.
  for (s32 priority = kPriorityCount - 1; priority >= 0 && row == nullptr; --priority)
    if (m_rows[priority].active) row = &m_rows[priority];
  SceneGraph* scene = SceneGraph::Get();
  if (row == nullptr || scene == nullptr) return;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  s32 sum = 0;
  // The box grows upwards from 30 pixels above the bottom edge: on a display 720 high, two lines
  // of 16 give a sum of 32 and a top of 658.
  for (const LineCodeDisplayLine& line : row->lines) sum += line.height;
  const f32 top = height - f32(sum) - 30.0f;

  ScreenRectItem box;
  const f32 black[4] = {0.0f, 0.0f, 0.0f, 0.3f};
  const f32 texRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // This is position and size: 40 pixels in from the left and 80 narrower than the display, which
  // leaves 40 on the right. MeasureHUDLine wraps at the same width, so the two must change
  // together.
  const f32 rect[4] = {40.0f, top, width - 80.0f, f32(sum)};
  GraphicsManager* graphics = GraphicsManager::Get();
  box.Init(black, texRect, rect, graphics != nullptr ? graphics->GetDefaultTextureHandle(0) : -16);
  // The box is submitted before the texts that lie over it.
  scene->DrawSprite(box, 0, true);

  const Font* font = FindDebugFont();
  const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 y = top;
  for (const LineCodeDisplayLine& line : row->lines) {
    // Unlike the box's rect, these numbers are edges, so the right one is width - 40. The display
    // text is looked up on each draw, while the height is the one measured when the line was
    // added.
    scene->DrawTextInBox(DisplayTextOf(line.text), font, white, 40.0f, y, width - 40.0f, y + f32(line.height),
                         kTEXTITEM_CenterX | kTEXTITEM_CenterY);
    y += f32(line.height);
  }
}

void HUD::DisplayLineCodes(HUD* hud, const Array<LineCode>& codes, bool automatic, f32 duration, s32 priority) {
  if (hud == nullptr || !ValidPriority(priority)) return;
  // The row is emptied before any code is looked at, so an empty list, or one holding only invalid
  // codes, just clears it.
  hud->ClearRow(priority);
  for (const LineCode& code : codes) {
    if (code == LineCode()) continue;
    if (automatic) {
      LineDatabase* lines = LineDatabase::Get();
      const LineCodeData* data = lines != nullptr ? lines->FindLine(code) : nullptr;
      if (data != nullptr) {
        SoundCue cue = LineCueTable::Get(data->SoundCue);
        // For an automatic list of an unvoiced line, a line voiced for 3.2 seconds and a third
        // line, the first sets a duration from its length, the second sets 3.2, and the third
        // keeps 3.2 because automatic is now false.
        if (SoundCue::Resolve(cue)) {
          duration = SoundCue::GetDuration(cue, -1);
          automatic = false;
        }
      }
    }
    // The code is stored by name behind "*", not as its text, so DisplayTextOf can resolve it
    // whenever the line is measured or drawn.
    String text("*");
    text.AppendText(LineCode::GetName(code));
    AddLine(priority, hud, text.CStr(), automatic, duration);
  }
}

void HUD::DisplayLineCode(HUD* hud, LineCode code, bool automatic, f32 duration, s32 priority) {
  Array<LineCode> codes;
  codes.PushBack(code);
  DisplayLineCodes(hud, codes, automatic, duration, priority);
}

// The text must not point into the row being replaced, such as a GetHintText result, since the row
// is freed before the text is copied. A text beginning with "*" is treated as a line code here
// too.
void HUD::DisplayText(s32 priority, HUD* hud, const char* text, bool automatic) {
  if (hud == nullptr || !ValidPriority(priority)) return;
  hud->ClearRow(priority);
  AddLine(priority, hud, text, automatic, -1.0f);
}

void HUD::AddLine(s32 priority, HUD* hud, const char* text, bool automatic, f32 duration) {
  if (hud == nullptr || !ValidPriority(priority) || text == nullptr || text[0] == '\0') return;
  LineCodeDisplayRow& row = hud->m_rows[priority];
  row.active = true;
  // Each added line restarts the row's time and, below, overwrites its duration, so the last line
  // added decides how long the row is given.
  row.elapsed = 0.0f;
  LineCodeDisplayLine line;
  line.text.SetText(text);
  line.height = MeasureHUDLine(DisplayTextOf(line.text));
  // Counts the stored text, not the displayed one: a line code stored as "*ABC" has 4 characters
  // and gives 2.0 seconds.
  row.duration = automatic ? 0.5f * f32(line.text.Length()) : duration;
  row.lines.PushBack(line);
}

void HUD::ClearRow(s32 priority) {
  if (!ValidPriority(priority)) return;
  LineCodeDisplayRow& row = m_rows[priority];
  row.active = false;
  row.lines.Free();
  row.elapsed = 0.0f;
  row.duration = 0.0f;
}

void HUD::ClearAllRows() {
  for (s32 priority = 0; priority < kPriorityCount; ++priority) ClearRow(priority);
}

// Chooses the row as Draw does. A line code comes back in its stored "*" form, and the pointer
// refers to the row's own string, so it must be used or copied before the row changes.
const char* HUD::GetHintText() const {
  if ((m_elementFlags & kHUD_Hints) == 0 || m_holdCount != 0) return "";
  for (s32 priority = kPriorityCount - 1; priority >= 0; --priority) {
    const LineCodeDisplayRow& row = m_rows[priority];
    if (row.active) return row.lines.Count() > 0 ? row.lines[0].text.CStr() : "";
  }
  return "";
}

s32 MeasureHUDLine(const char* text) {
  const Font* font = FindDebugFont();
  if (font == nullptr) return s32(DebugFontRecord::kDefaultLineHeight);
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  if (font->font != nullptr) {
    // Laid out as the font draws it, broken between words at the box's
    // width, so that a long line gets the rows it takes.
    gfx::Rect rect{0, 0, s32(width - 80.0f), 0};
    s32 drawn = 0;
    {
      // Text layout runs under the shared text lock, held only for this call.
      plat::CriticalSectionLock lock(&TextLock());
      drawn = font->font->DrawText(nullptr, text, -1, &rect, gfx::kDT_CALCRECT | gfx::kDT_WORDBREAK | gfx::kDT_NOCLIP, 0);
    }
    // The rect starts with no height, so its bottom gives the laid-out height. If it stayed at
    // zero, the call's return value is used, and after that the font's line height.
    const s32 measured = rect.bottom - rect.top;
    if (measured > 0) return measured;
    if (drawn > 0) return drawn;
  }
  return s32(font->lineHeight);
}

void SetLocalHUDFinder(LocalHUDFinder finder) { g_localHUDFinder = finder; }

HUD* GetLocalHUD() { return g_localHUDFinder != nullptr ? g_localHUDFinder() : nullptr; }

namespace {

// An element or priority: a number, or a light user-data whose pointer is
// the number; anything else is `fallback`. Numbers outside the 32-bit
// range give the fallback too.
s64 EnumArgument(lua_State* state, int index, s64 fallback) {
  if (lua_type(state, index) == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(state, index);
    // The range spans both signed and unsigned 32-bit values, so a full u32 mask fits as well as
    // -1. NaN and infinity are refused first because converting them to an integer is undefined.
    // Fractions are cut towards zero: 2.9 becomes 2.
    if (!std::isfinite(number) || number < -2147483648.0 || number > 4294967295.0) return fallback;
    return s64(number);
  }
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA)
    return s64(intptr_t(lua_touserdata(state, index)));
  return fallback;
}

// A priority argument: absent or nil takes the default; -1 for anything
// that is no priority.
s32 PriorityArgument(lua_State* state, int index, s32 fallback) {
  if (lua_gettop(state) < index || lua_isnil(state, index)) return fallback;
  const s64 value = EnumArgument(state, index, -1);
  // Lets 4 through although it is no row: Hud_ClearLineCodeDisplay reads it as all rows, while the
  // display functions drop it, like -1, through ValidPriority.
  return value >= -1 && value <= 4 ? s32(value) : -1;
}

bool TruthArgument(lua_State* state, int index, bool fallback) {
  if (lua_gettop(state) < index || lua_isnil(state, index)) return fallback;
  return lua_toboolean(state, index) != 0;
}

// Takes real strings only, since lua_tostring would turn a number on the stack into a string in
// place. Lua owns the result, which stays valid while the argument is on the stack.
const char* TextArgument(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : "";
}

int Hud_DisplayElement(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  hud->SetElement(u32(EnumArgument(state, 1, 0)), lua_toboolean(state, 2) != 0);
  return 0;
}

// Without a HUD or with a wrong argument count it returns no value, which a script reads as nil
// and not as false.
int Hud_IsDisplayingElement(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  lua_pushboolean(state, hud->IsDisplayingElement(u32(EnumArgument(state, 1, 0))) ? 1 : 0);
  return 1;
}

int Hud_DisplayLineCode(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 3) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  HUD::DisplayLineCode(hud, LineCode::Intern(TextArgument(state, 1)), TruthArgument(state, 2, true), -1.0f,
                       PriorityArgument(state, 3, kLCP_Script));
  return 0;
}

// Passes automatic as false, so neither a voice's length nor the text's length replaces the given
// seconds. A second argument that is not numeric reads as 0.
int Hud_DisplayLineCodeWithDuration(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 2 || count > 3) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  const lua_Number seconds = lua_tonumber(state, 2);
  HUD::DisplayLineCode(hud, LineCode::Intern(TextArgument(state, 1)), false, f32(seconds),
                       PriorityArgument(state, 3, kLCP_Script));
  return 0;
}

// An empty or non-string text still clears the row, since DisplayText empties it before AddLine
// refuses the text.
int Hud_DisplayText(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 3) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  HUD::DisplayText(PriorityArgument(state, 3, kLCP_Script), hud, TextArgument(state, 1),
                   TruthArgument(state, 2, true));
  return 0;
}

int Hud_ClearLineCodeDisplay(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  HUD* hud = GetLocalHUD();
  if (hud == nullptr) return 0;
  // No argument gives 4 and clears all rows; an argument that is no priority gives -1 and clears
  // nothing.
  const s32 priority = PriorityArgument(state, 1, 4);
  if (priority == 4)
    hud->ClearAllRows();
  else if (ValidPriority(priority))
    hud->ClearRow(priority);
  return 0;
}

int Hud_GetHintText(lua_State* state) {
  HUD* hud = GetLocalHUD();
  // Lua copies the string, so the row may change afterwards. Without a HUD the script still gets
  // an empty string.
  lua_pushstring(state, hud != nullptr ? hud->GetHintText() : "");
  return 1;
}

}  // namespace

void RegisterHUDScriptFunctions() {
  static bool registered = false;
  // Keeps a second call from appending the bindings to the table again.
  if (registered) return;
  registered = true;
  static constexpr struct {
    const char* name;
    s32 value;
  } kElements[] = {{"kHUD_Hints", kHUD_Hints},     {"kHUD_Alerts", kHUD_Alerts},
                   {"kHUD_Dpad", kHUD_Dpad},       {"kHUD_Resource", kHUD_Resource},
                   {"kHUD_Popcap", kHUD_Popcap},   {"kHUD_Health", kHUD_Health},
                   {"kHUD_Timer", kHUD_Timer},     {"kHUD_Solos", kHUD_Solos},
                   {"kHUD_Compass", kHUD_Compass}, {"kHUD_AcceptReject", kHUD_AcceptReject},
                   {"kHUD_BuildMenu", kHUD_BuildMenu}, {"kHUD_All", kHUD_All}},
    kPriorities[] = {{"kLCP_Hint", kLCP_Hint},
                     {"kLCP_Default", kLCP_Default},
                     {"kLCP_Script", kLCP_Script},
                     {"kLCP_High", kLCP_High}};
  for (const auto& entry : kElements) EnumRegistry::Register(EnumKeyOf<HUDElements>(), entry.name, entry.value);
  for (const auto& entry : kPriorities)
    EnumRegistry::Register(EnumKeyOf<LineCodeDisplayPriorities>(), entry.name, entry.value);
  g_hudScriptBindings.Append("DisplayElement", &Hud_DisplayElement);
  g_hudScriptBindings.Append("IsDisplayingElement", &Hud_IsDisplayingElement);
  g_hudScriptBindings.Append("DisplayLineCode", &Hud_DisplayLineCode);
  g_hudScriptBindings.Append("DisplayLineCodeWithDuration", &Hud_DisplayLineCodeWithDuration);
  g_hudScriptBindings.Append("DisplayText", &Hud_DisplayText);
  g_hudScriptBindings.Append("ClearLineCodeDisplay", &Hud_ClearLineCodeDisplay);
  g_hudScriptBindings.Append("GetHintText", &Hud_GetHintText);
}
