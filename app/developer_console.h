// DeveloperConsole: the on-screen text log with a command runner.
//
// It shows log messages and command results as lines at the bottom left of
// the screen that fade out, and it runs Lua text in the main script state.
// There is one console, made by the application at start-up with the main
// script state and destroyed at shutdown (the latest one made is
// DeveloperConsole::Current(), which the "app" script functions
// ToggleConsoleSpam and IsConsoleSpamEnabled act on).
//
// Lines: AddLine appends one (a negative duration makes it persistent: it
// never runs out). The console is a log listener: a message of severity 0
// or below becomes a line in (1, 0.2, 0.2, 1) for 10 seconds, one of
// severity 1 up to the verbosity a line in the default colour (0, 0, 0, 1)
// for 3 seconds; others are dropped. Verbosity is 1 (0 when console output
// is off); ToggleConsoleSpam switches it between 1 and 3. The list keeps the
// latest kMaxLines lines; older ones make way.
//
// Update(dt) ages every line by dt and drops the non-persistent ones whose
// time went below 0; its clock counts at most 1/30 s a frame.
//
// Commands: RunCommand compiles "return <text>" (falling back to the text
// itself), calls it and shows the results as "> a, b" for 3 seconds, or the
// error in red for 5 seconds. While it runs the global "__currentPlayer" is
// the player index; afterwards it is false. SubmitCommand runs a command
// here (as player -1): there is no lockstep input gateway to send it
// through yet.
//
// Drawing: BuildDrawList lays out the lines for a screen of height H with
// a font of line height L (16 without a font): from y = H - L - T - 40 at
// x = 40, T the summed measured heights; a fading line's alpha is
// clamp(2 x time left, 0, 1). While the console is open the input line
// (cut at 395 characters) is drawn at (40, H - L - 40) as "> " + text
// before the cursor + "_" + the rest.
//
// Threads: the listener may be called from any thread that logs; the line
// list is guarded by the console's critical section and drawing works on a
// copy. Everything else belongs to the main thread.
// Failures: a fifth log listener has no room; the console then shows no
// log lines (Registered() is false). A command's errors become lines.
#pragma once

#include <string>
#include <vector>

#include "core/text/string.h"
#include "core/types.h"
#include "platform/sync.h"

struct lua_State;

class DeveloperConsole {
public:
  enum { kMaxLines = 32, kLineSize = 1024, kMaxInputShown = 395 };

  struct Line {
    char text[kLineSize];
    f32 color[4];
    f32 timeLeft;  // seconds
    bool persistent;
  };

  // One text to draw this frame.
  struct DrawText {
    std::string text;
    f32 x, y;
    f32 color[4];
  };
  // Height of a text as the debug font draws it; negative when it cannot
  // be measured (the line then counts 0 and is not drawn).
  typedef f32 (*MeasureTextFn)(const char* text, void* context);

  explicit DeveloperConsole(lua_State* state = nullptr, int verbosity = 1);
  ~DeveloperConsole();
  DeveloperConsole(const DeveloperConsole&) = delete;
  DeveloperConsole& operator=(const DeveloperConsole&) = delete;

  static DeveloperConsole* Current();

  void AddLine(const char* text, const f32 color[4], f32 seconds);
  void Update(f32 dt);

  void SetVerbosity(int verbosity) { m_verbosity = verbosity; }
  int Verbosity() const { return m_verbosity; }
  void ToggleSpam() { m_verbosity = m_verbosity == 3 ? 1 : 3; }
  bool IsSpamEnabled() const { return m_verbosity == 3; }
  bool Registered() const { return m_registered; }
  f32 Clock() const { return m_clock; }
  void SetOpen(bool open) { m_open = open; }
  bool IsOpen() const { return m_open; }
  void SetInput(const char* text, int cursor);
  const f32* DefaultColor() const { return m_defaultColor; }
  void SetColor(const f32 color[4]) {
    for (int i = 0; i < 4; ++i) m_defaultColor[i] = color[i];
  }
  void ClearLines();

  // Copies the lines shown now, oldest first; returns how many.
  int CopyLines(Line* out, int max);

  void RunCommand(const char* text, int player);
  void SubmitCommand(const char* text, bool local);
  // The number in "__currentPlayer", or -1 when it is not a number.
  int GetCommandPlayer();
  // "__currentPlayer" = -1 when on, else false.
  void SetCommandPlayerLocal(bool on);

  void BuildDrawList(f32 screenHeight, f32 lineHeight, MeasureTextFn measure, void* context,
                     std::vector<DrawText>* out);

  // The script's log-level binding: (channel, level); channel 28 sets the
  // channels 2 to 27.
  static void SetLogLevel(int channel, int level);

  static void OnLogLine(void* context, int channel, int severity, const char* line);

private:
  plat::CriticalSection m_lock;
  f32 m_defaultColor[4];
  bool m_open;
  lua_State* m_state;
  int m_cursor;
  int m_verbosity;
  Line* m_lines;  // ring of kMaxLines
  int m_first;
  int m_count;
  String m_input;  // tag 46
  f32 m_clock;
  bool m_registered;
};
