// DeveloperConsole: the on-screen console of the script host, as far as the
// log sees it.
//
// It registers itself as a log listener when created and removes itself
// when destroyed. It keeps the recent lines it was given: a line of
// severity 0 or below in red (1, 0.2, 0.2, 1) for 10 seconds, any other line
// whose severity does not exceed the console's verbosity in the normal
// colour for 3 seconds. Older lines make way when the list is full.
//
// Threads: the listener may be called from any thread that logs; the line
// list is guarded by the console's own critical section. Creation,
// destruction, Update and reading the lines belong to the main thread.
// Failures: a fifth log listener has no room; the console then shows
// nothing (Registered() is false).
#pragma once

#include "core/types.h"
#include "platform/sync.h"

class DeveloperConsole {
public:
  enum { kMaxLines = 32, kLineSize = 1024 };

  struct Line {
    char text[kLineSize];
    f32 color[4];
    f32 timeLeft;  // seconds
    int channel;
    int severity;
  };

  explicit DeveloperConsole(int verbosity = 1);
  ~DeveloperConsole();
  DeveloperConsole(const DeveloperConsole&) = delete;
  DeveloperConsole& operator=(const DeveloperConsole&) = delete;

  // Ages the lines by dt seconds and drops those whose time ran out.
  void Update(f32 dt);

  void SetVerbosity(int verbosity) { m_verbosity = verbosity; }
  int Verbosity() const { return m_verbosity; }
  bool Registered() const { return m_registered; }

  // Copies the lines shown now, oldest first; returns how many.
  int CopyLines(Line* out, int max);

  // The script's log-level binding: (channel, level); channel 28 sets the
  // channels 2 to 27.
  static void SetLogLevel(int channel, int level);

  static void OnLogLine(void* context, int channel, int severity, const char* line);

private:
  void AddLine(int channel, int severity, const char* text);

  plat::CriticalSection m_lock;
  Line* m_lines;  // ring of kMaxLines
  int m_first;
  int m_count;
  int m_verbosity;
  bool m_registered;
};
