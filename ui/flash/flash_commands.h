// The movie-to-game command protocol: FlashFSCommandHandler is the UI
// kit's fscommand handler, one per kit set-up.
//
// Script calls: "L:Begin" with a dotted global path ("a.b") pushes that
// function; each following "boolean" ("true" is true, anything else
// false), "number", "string" (or any other command: nil) pushes one
// argument; "L:Exec" calls it in protected mode with the global
// "__currentPlayer" set to -1 for the call, and writes the results into
// the movie variable its argument names (ReturnResultsToMovie). A second
// "L:Begin" before "L:Exec" drops the first call. A call collecting more
// than 100 arguments is dropped with one WARN, as is one the script stack
// cannot hold.
//
// Named commands: "GetLineCodeText" (the expanded line text into
// "_g_returnedLineCode"), "DisableMovie", "IsNativeResolution" (1 into the
// named variable when the target is 1.6 wide or wider, or absent),
// "GetCurrentLanguage" ("_g_returnedLanguage"), "GetPlatform"
// ("_g_returnedPlatform" = "PC"); "name()" calls the global function name
// with no arguments. Anything else is a script expression ("return
// <command>", chunk "Flash") whose results go to the variable the argument
// names; load and run errors are dropped.
//
// The commands act on the current target (the movie being advanced, set
// by its owner), or on the calling view when none is set.
//
// Threads: called inside the Flash lock by the thread that advances a
// movie. Commands that enter the main script state are run at once on the
// main thread; from any other thread they are queued (with their target)
// and run by RunQueuedCommands on the main thread. Failures: as above;
// nothing is reported to the movie.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/uikit/uikit.h"

struct lua_State;
class FlashTranslator;

// Where a command's replies go and what "DisableMovie" clears.
struct FlashCommandTarget {
  uikit::MovieView* view = nullptr;
  bool* activeRequested = nullptr;
};

class FlashFSCommandHandler : public uikit::FSCommandHandler {
public:
  static constexpr s32 kStackReserve = 120;
  static constexpr s32 kMaxArguments = 100;

  explicit FlashFSCommandHandler(std::shared_ptr<FlashTranslator> translator = nullptr);
  ~FlashFSCommandHandler() override;

  void Callback(uikit::MovieView& view, const char* command, const char* args) override;

  // The main script state (null: script commands are dropped).
  lua_State* scriptState = nullptr;
  // The movie being advanced or created; commands act on it.
  FlashCommandTarget current;
  // The render target's size, refreshed by whoever draws (0 x 0: none).
  s32 targetWidth = 0;
  s32 targetHeight = 0;

  bool IsCollecting() const { return m_collecting; }
  s32 GetArgumentCount() const { return m_argumentCount; }

  // Main thread: runs the commands queued by other threads, in order, each
  // with the target it was issued for.
  void RunQueuedCommands();
  // Drops queued commands of a view that goes away.
  void ForgetView(const uikit::MovieView* view);
  u32 GetQueuedCommandCount() const { return u32(m_queued.size()); }

private:
  struct QueuedCommand {
    FlashCommandTarget target;
    std::string command;
    std::string args;
  };
  void Run(const FlashCommandTarget& target, const std::string& command, const std::string& args);
  bool RunNamed(const FlashCommandTarget& target, const std::string& command, const std::string& args);
  void Begin(const char* path);
  void PushArgument(const std::string& kind, const std::string& value);
  void Exec(const FlashCommandTarget& target, const std::string& resultPath);
  void Evaluate(const FlashCommandTarget& target, const std::string& expression, const std::string& resultPath);
  void DropCall();

  std::shared_ptr<FlashTranslator> m_translator;
  std::vector<QueuedCommand> m_queued;
  bool m_collecting = false;
  // The call was refused; its arguments and "L:Exec" are ignored.
  bool m_dropped = false;
  s32 m_argumentCount = 0;
  // The stack height before "L:Begin" pushed its function.
  s32 m_beginHeight = 0;
};

// Writes the `count` values on top of the script stack into the movie
// variable at `path`: one result sets the variable; several make it an
// array of that many elements. Numbers and numeric strings give numbers,
// booleans 1 or 0, other strings text, anything else null. The stack is
// left as it was.
void ReturnResultsToMovie(lua_State* state, s32 count, uikit::MovieView& movie, const char* path);
