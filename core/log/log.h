// Log: the engine's single, static diagnostic log.
//
// Messages are posted on one of 28 numbered channels with a severity
// (0 error, 1 warning, 2 and above informational, larger is more verbose).
// A channel lets a message through when its severity does not exceed the
// channel's level; channels 1 and 27 let everything through. A message that
// passes becomes one line ("ERROR"/"WARN" and the channel name as a prefix,
// trailing line feed and carriage return removed, at most 1,023 bytes) that
// is handed to every registered listener. The log itself writes nowhere.
//
// The log is usable from program load on (its tables are constant-
// initialised), so static initialisers of any file may print. It is never
// torn down.
//
// Threads: Print takes no lock; it formats on the caller's stack and calls
// the listeners on the caller's thread, so listeners that keep lines guard
// them themselves. Adding and removing listeners, changing levels and the
// context stack are for the main thread; Print may run meanwhile on any
// thread. Once RemoveListener has returned, the listener is never called
// again, so its context may be freed: it waits for prints in progress on
// other threads to end, so it must not be called while holding a lock that
// a listener takes.
//
// Failures: a text that does not fit is cut; a fifth listener is ignored
// (AddListener returns false). Nothing else can fail.
//
// Texts that come from outside (script output, entity names, file names)
// are never a format: pass them as an argument of "%s".
#pragma once

#include <cstdarg>

enum LogSeverity {
  kLOG_Error = 0,
  kLOG_Warning = 1,
  kLOG_Info = 2,
};

enum LogChannel {
  kLOGCHAN_0 = 0,
  kLOGCHAN_1 = 1,  // lets every message through
  kLOGCHAN_2 = 2,  // level 2 by default
  kLOGCHAN_Game = 3,
  kLOGCHAN_SAI = 4,
  kLOGCHAN_AIAvatar = 5,
  kLOGCHAN_Camera = 6,
  kLOGCHAN_Phys = 7,
  kLOGCHAN_Anim = 8,
  kLOGCHAN_Net = 9,
  kLOGCHAN_Voice = 10,
  kLOGCHAN_Render = 11,
  kLOGCHAN_Sound = 12,
  kLOGCHAN_VoiceEvent = 13,
  kLOGCHAN_Lua = 14,
  kLOGCHAN_Sim = 15,
  kLOGCHAN_Rsrc = 16,
  kLOGCHAN_Stream = 17,
  kLOGCHAN_Msging = 18,
  kLOGCHAN_Particle = 19,
  kLOGCHAN_Collada = 20,
  kLOGCHAN_Verlet = 21,
  kLOGCHAN_Gui = 22,
  kLOGCHAN_Munge = 23,
  kLOGCHAN_Input = 24,
  kLOGCHAN_SPU = 25,
  kLOGCHAN_Tile = 26,
  kLOGCHAN_27 = 27,  // lets every message through
  kLOGCHAN_Count = 28,
  // Only for SetLevel: every channel from 2 to 27.
  kLOGCHAN_All = 28,
};

#if defined(__GNUC__)
#define KW_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KW_PRINTF_FORMAT(fmt, args)
#endif

class Log {
public:
  enum {
    kMaxListeners = 4,
    kMaxContexts = 4,
    kContextBufferSize = 128,
    kLineBufferSize = 1024,
  };

  // (context, channel, severity, line). The line lives only during the call.
  typedef void (*ListenerFn)(void* context, int channel, int severity, const char* line);
  // (owner, text, caption, type) -> answer. Texts are UTF-8.
  typedef int (*MessageBoxFn)(void* owner, const char* text, const char* caption, int type);

  // Puts the log in its start state: names set, every level 1 except
  // channel 2 (level 2), the silent message-box hook, no listeners, an
  // empty context stack. The log is already in this state at program load.
  static void Init();

  static void Print(int channel, int severity, const char* format, ...) KW_PRINTF_FORMAT(3, 4);
  static void PrintV(int channel, int severity, const char* format, va_list args);
  // Posts a text as it stands (script output, entity and file names): the
  // same as Print(channel, severity, "%s", text).
  static void PrintText(int channel, int severity, const char* text);

  // Channel kLOGCHAN_All (28) sets every channel from 2 to 27; other
  // numbers outside 0..27 are ignored.
  static void SetLevel(int channel, int level);
  static int GetLevel(int channel);
  // Null for unnamed channels and numbers outside 0..27.
  static const char* GetChannelName(int channel);

  // False when four listeners are registered already.
  static bool AddListener(ListenerFn callback, void* context);
  // Removes the first pair equal to both; the last pair takes its place.
  // Returns when no print can call the pair any more.
  static void RemoveListener(void* context, ListenerFn callback);
  static int GetListenerCount();

  // Formats a description of the work in progress into the caller's
  // 128-byte buffer (cut at 127 bytes; empty for a null format) and pushes
  // it when fewer than four are stacked. Returns the buffer.
  static char* PushContext(char* buffer, const char* format, ...) KW_PRINTF_FORMAT(2, 3);
  static void PopContext();
  static int GetContextCount();
  static const char* GetContext(int index);

  // Formats into a local buffer and has no further effect.
  static void Fatal(const char* format, ...) KW_PRINTF_FORMAT(1, 2);

  // The application's message-box hook; a null hook restores the silent one.
  static void SetMessageBoxHook(MessageBoxFn hook);
  static MessageBoxFn GetMessageBoxHook();
  // Asks the user through the installed hook.
  static int CallMessageBoxHook(void* owner, const char* text, const char* caption, int type);

  // The silent hook: shows nothing, answers 0.
  static int SilentMessageBox(void* owner, const char* text, const char* caption, int type);
};
