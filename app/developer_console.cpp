/*
 * Keeps a fixed ring of timed text lines, fed by log messages and by the results of Lua commands,
 * and turns it into a list of texts to draw. Log messages enter through OnLogLine and command
 * output through RunCommand; both end in AddLine, Update ages and drops lines, and BuildDrawList
 * lays out a copy. The ring is shared between logging threads and the main thread, so its readers
 * and writers take m_lock. Commands run directly on the Lua state given to the constructor and
 * clear its stack.
 */
#include "app/developer_console.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <atomic>
#include <cstring>

#include "app/script/script_host.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/script/script_binding_table.h"

namespace {
constexpr f32 kErrorColor[4] = {1.0f, 0.2f, 0.2f, 1.0f};
constexpr f32 kLogErrorSeconds = 10.0f;
constexpr f32 kLogSeconds = 3.0f;
constexpr f32 kResultSeconds = 3.0f;
constexpr f32 kCommandErrorSeconds = 5.0f;
constexpr f32 kConsoleMaxClockStep = 1.0f / 30.0f;
constexpr f32 kConsoleMargin = 40.0f;

std::atomic<DeveloperConsole*> g_currentConsole{nullptr};

int Lua_ToggleConsoleSpam(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (DeveloperConsole* console = DeveloperConsole::Current()) console->ToggleSpam();
  return 0;
}

int Lua_IsConsoleSpamEnabled(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  DeveloperConsole* console = DeveloperConsole::Current();
  // With no console the script still gets one result, false, rather than none.
  lua_pushboolean(state, console != nullptr && console->IsSpamEnabled());
  return 1;
}

// These objects are constructed during static initialisation, before a console exists, so the
// bound functions look up Current() on each call and accept null.
ScriptBindingRegistrar s_toggleConsoleSpam(g_appScriptBindings, "ToggleConsoleSpam", &Lua_ToggleConsoleSpam);
ScriptBindingRegistrar s_isConsoleSpamEnabled(g_appScriptBindings, "IsConsoleSpamEnabled",
                                              &Lua_IsConsoleSpamEnabled);

f32 ConsoleClamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

DeveloperConsole::DeveloperConsole(lua_State* state, int verbosity)
    : m_lock{},
      m_defaultColor{0.0f, 0.0f, 0.0f, 1.0f},
      m_open(false),
      m_state(state),
      m_cursor(0),
      m_verbosity(verbosity),
      m_lines(nullptr),
      m_first(0),
      m_count(0),
      m_input(kMEMTAG_String),
      m_clock(0.0f),
      m_registered(false) {
  // The lock must exist before AddListener, because another thread may log, and so reach AddLine,
  // as soon as the listener is in.
  plat::InitializeCriticalSection(&m_lock);
  m_lines = static_cast<Line*>(MemNew(sizeof(Line) * kMaxLines, kMEMTAG_DebugUI));
  // Without line storage no listener is added; AddLine then returns early and m_count stays 0, so
  // the other methods never touch the null ring.
  if (m_lines) m_registered = Log::AddListener(&DeveloperConsole::OnLogLine, this);
  g_currentConsole.store(this);
}

DeveloperConsole::~DeveloperConsole() {
  DeveloperConsole* self = this;
  // Clears the global only if it still names this console, so destroying an older one leaves a
  // newer one current. The exchange needs a modifiable expected value, hence the local copy of
  // this.
  g_currentConsole.compare_exchange_strong(self, nullptr);
  // The listener goes before the ring and the lock it uses are released.
  if (m_registered) Log::RemoveListener(this, &DeveloperConsole::OnLogLine);
  MemDelete(m_lines);
  plat::DeleteCriticalSection(&m_lock);
}

DeveloperConsole* DeveloperConsole::Current() { return g_currentConsole.load(); }

void DeveloperConsole::SetLogLevel(int channel, int level) { Log::SetLevel(channel, level); }

void DeveloperConsole::OnLogLine(void* context, int, int severity, const char* line) {
  auto* console = static_cast<DeveloperConsole*>(context);
  // Lower numbers are more severe: with verbosity 0 only errors pass, with 3 severities 1 to 3
  // also appear in the default colour.
  if (severity <= 0)
    console->AddLine(line, kErrorColor, kLogErrorSeconds);
  else if (severity <= console->m_verbosity)
    console->AddLine(line, console->m_defaultColor, kLogSeconds);
}

void DeveloperConsole::AddLine(const char* text, const f32 color[4], f32 seconds) {
  if (m_lines == nullptr) return;
  plat::CriticalSectionLock hold(&m_lock);
  int slot;
  if (m_count < kMaxLines) {
    slot = (m_first + m_count++) % kMaxLines;
  } else {
    // When full, the oldest slot is reused and the start moves on: with m_first 5, slot 5 takes
    // the new text and slot 6 becomes the oldest, which leaves slot 5 last in order.
    slot = m_first;
    m_first = (m_first + 1) % kMaxLines;
  }
  Line& l = m_lines[slot];
  // The line is kept as text; it is never a format.
  std::strncpy(l.text, text ? text : "", kLineSize - 1);
  l.text[kLineSize - 1] = '\0';
  std::memcpy(l.color, color, sizeof(l.color));
  // The flag is stored separately because Update keeps lowering timeLeft for persistent lines too.
  l.persistent = seconds < 0.0f;
  l.timeLeft = seconds;
}

void DeveloperConsole::Update(f32 dt) {
  plat::CriticalSectionLock hold(&m_lock);
  // Only the clock is capped: a 0.5 s frame moves it by 1/30 s but ages the lines by the full 0.5
  // s.
  m_clock += dt < kConsoleMaxClockStep ? dt : kConsoleMaxClockStep;
  // Lines run out in the order they came except that errors stay longer:
  // compact the ring, keeping the order of the survivors.
  int kept = 0;
  for (int i = 0; i < m_count; ++i) {
    Line& l = m_lines[(m_first + i) % kMaxLines];
    l.timeLeft -= dt;
    if (l.persistent || !(l.timeLeft < 0.0f)) {
      // kept never exceeds i, so a survivor moves only towards the front, onto a slot already
      // examined.
      Line& to = m_lines[(m_first + kept) % kMaxLines];
      if (&to != &l) std::memcpy(&to, &l, sizeof(Line));
      ++kept;
    }
  }
  m_count = kept;
}

void DeveloperConsole::ClearLines() {
  plat::CriticalSectionLock hold(&m_lock);
  m_first = 0;
  m_count = 0;
}

int DeveloperConsole::CopyLines(Line* out, int max) {
  plat::CriticalSectionLock hold(&m_lock);
  int n = m_count < max ? m_count : max;
  for (int i = 0; i < n; ++i) std::memcpy(&out[i], &m_lines[(m_first + i) % kMaxLines], sizeof(Line));
  return n;
}

void DeveloperConsole::SetInput(const char* text, int cursor) {
  m_input.SetText(text ? text : "");
  // The cursor is stored unchecked; BuildDrawList clamps it to the text shown.
  m_cursor = cursor;
}

void DeveloperConsole::RunCommand(const char* text, int player) {
  lua_State* L = m_state;
  if (L == nullptr || text == nullptr) return;
  lua_pushnumber(L, lua_Number(player));
  lua_setglobal(L, "__currentPlayer");
  // Empties the whole stack, so that after the call everything on it is a result of the command.
  lua_settop(L, 0);
  String expression(kMEMTAG_String);
  // The return prefix makes a bare expression yield its value. A statement such as "x = 1" fails
  // to compile this way, so its error message is dropped and the plain text is compiled instead.
  expression.Printf("return %s", text);
  int status = luaL_loadbuffer(L, expression.CStr(), std::strlen(expression.CStr()), "");
  if (status != 0) {
    lua_settop(L, 0);
    status = luaL_loadbuffer(L, text, std::strlen(text), "");
  }
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status != 0) {
    // AddLine copies the message, which must happen before the stack is cleared below.
    AddLine(LuaToStringOrEmpty(-1, L), kErrorColor, kCommandErrorSeconds);
  } else if (lua_gettop(L) > 0) {
    String results(kMEMTAG_String);
    FormatScriptArguments(results, L);
    String line(kMEMTAG_String);
    line.Printf("> %s", results.CStr());
    AddLine(line.CStr(), m_defaultColor, kResultSeconds);
  }
  lua_settop(L, 0);
  // False is not a number, so GetCommandPlayer answers -1 between commands.
  lua_pushboolean(L, 0);
  lua_setglobal(L, "__currentPlayer");
}

void DeveloperConsole::SubmitCommand(const char* text, bool) {
  // Without a lockstep input gateway every command runs here, for the
  // local player.
  RunCommand(text, -1);
}

int DeveloperConsole::GetCommandPlayer() {
  if (m_state == nullptr) return -1;
  lua_getglobal(m_state, "__currentPlayer");
  // Tests the actual type because lua_tonumber would also convert a numeric string.
  int player = lua_type(m_state, -1) == LUA_TNUMBER ? int(lua_tonumber(m_state, -1)) : -1;
  lua_pop(m_state, 1);
  return player;
}

void DeveloperConsole::SetCommandPlayerLocal(bool on) {
  if (m_state == nullptr) return;
  if (on)
    lua_pushnumber(m_state, -1);
  else
    lua_pushboolean(m_state, 0);
  lua_setglobal(m_state, "__currentPlayer");
}

void DeveloperConsole::BuildDrawList(f32 screenHeight, f32 lineHeight, MeasureTextFn measure, void* context,
                                     std::vector<DrawText>* out) {
  std::vector<Line> lines(kMaxLines);
  // Working on a copy keeps the lock from being held while the measure callback runs.
  lines.resize(size_t(CopyLines(lines.data(), kMaxLines)));
  std::vector<f32> heights(lines.size(), 0.0f);
  f32 total = 0.0f;
  for (size_t i = 0; i < lines.size(); ++i) {
    f32 h = measure ? measure(lines[i].text, context) : lineHeight;
    heights[i] = h > 0.0f ? h : 0.0f;
    total += heights[i];
  }
  // Stacks the lines upwards from the input row: height 720, line height 16 and two 16-high lines
  // give 720 - 16 - 32 - 40 = 632, then 648, with the input at 664.
  f32 y = screenHeight - lineHeight - total - kConsoleMargin;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (heights[i] == 0.0f) continue;
    DrawText draw;
    draw.text = lines[i].text;
    draw.x = kConsoleMargin;
    draw.y = y;
    std::memcpy(draw.color, lines[i].color, sizeof(draw.color));
    // Fading covers the last half second: 0.25 s left gives alpha 0.5.
    if (!lines[i].persistent) draw.color[3] = ConsoleClamp01(2.0f * lines[i].timeLeft);
    out->push_back(std::move(draw));
    y += lineHeight;
    if (heights[i] > lineHeight) y += heights[i] - lineHeight;
  }
  if (m_open) {
    std::string input(m_input.CStr());
    if (input.size() > size_t(kMaxInputShown)) input.resize(kMaxInputShown);
    size_t cursor = m_cursor < 0 ? 0 : size_t(m_cursor);
    // Clamped after the cut, so a cursor at 400 in a long input lands at 395 and substr stays in
    // range.
    if (cursor > input.size()) cursor = input.size();
    DrawText draw;
    draw.text = "> " + input.substr(0, cursor) + "_" + input.substr(cursor);
    draw.x = kConsoleMargin;
    draw.y = screenHeight - lineHeight - kConsoleMargin;
    std::memcpy(draw.color, m_defaultColor, sizeof(draw.color));
    out->push_back(std::move(draw));
  }
}
