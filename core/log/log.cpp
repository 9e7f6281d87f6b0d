#include "core/log/log.h"
#include "core/log/log_subject.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct LogListener {
  Log::ListenerFn callback;
  void* context;
};

// One published state of the listeners. A set is never changed while it is
// the current one: a change is written into the other set, which is then
// published.
struct ListenerSet {
  LogListener pairs[Log::kMaxListeners];
  int count;
};

constexpr const char* kChannelNames[kLOGCHAN_Count] = {
    nullptr,      nullptr,    nullptr,   "Game",     "SAI",    "AIAvatar", "Camera",
    "Phys",       "Anim",     "Net",     "Voice",    "Render", "Sound",    "VoiceEvent",
    "Lua",        "Sim",      "Rsrc",    "Stream",   "Msging", "Particle", "Collada",
    "Verlet",     "Gui",      "Munge",   "Input",    "SPU",    "Tile",     nullptr,
};

constexpr int kStartLevel(int channel) { return channel == 2 ? 2 : 1; }

struct LogState {
  constexpr LogState()
      : levels{kStartLevel(0),  kStartLevel(1),  kStartLevel(2),  kStartLevel(3),  kStartLevel(4),
               kStartLevel(5),  kStartLevel(6),  kStartLevel(7),  kStartLevel(8),  kStartLevel(9),
               kStartLevel(10), kStartLevel(11), kStartLevel(12), kStartLevel(13), kStartLevel(14),
               kStartLevel(15), kStartLevel(16), kStartLevel(17), kStartLevel(18), kStartLevel(19),
               kStartLevel(20), kStartLevel(21), kStartLevel(22), kStartLevel(23), kStartLevel(24),
               kStartLevel(25), kStartLevel(26), kStartLevel(27)},
        messageBox(&Log::SilentMessageBox), sets{}, current(0), epoch(0), printing{0, 0}, contexts{},
        contextCount(0) {}

  // Read by Print on any thread while the main thread sets them.
  std::atomic<int> levels[kLOGCHAN_Count];
  Log::MessageBoxFn messageBox;

  // Listeners, copied on write. Print counts itself in `printing` (the
  // counter `epoch` picks) before it reads `current`, and a change waits
  // after publishing a new set until every print counted before it has
  // ended: only then has nobody the old set in hand, so that it may be
  // rewritten and its listeners are never called again. `epoch` flips
  // between the two waits so that new prints count on the other counter
  // and the wait ends even while threads keep printing.
  ListenerSet sets[2];
  std::atomic<int> current;
  std::atomic<int> epoch;
  std::atomic<int> printing[2];
  std::mutex changing;  // one change at a time

  // Work in progress, pushed and popped by any thread (resources are
  // built on several at once) and by the crash handler, which may have
  // interrupted a push: the count moves by compare-and-swap, no lock.
  std::atomic<char*> contexts[Log::kMaxContexts];
  std::atomic<int> contextCount;
};

// Constant-initialised: ready before any static initialiser runs.
constinit LogState g_log;

// The resource this thread is loading, named in its warnings and errors.
thread_local const char* t_subject = nullptr;

// Prints this thread has counted and not ended, per counter: a listener that
// changes the listeners from inside its call must not wait for itself.
thread_local int t_printing[2];

bool ValidChannel(int channel) { return channel >= 0 && channel < kLOGCHAN_Count; }

// Counts the caller as printing for its lifetime; the set it reads stays as
// it is until it ends.
class PrintGuard {
public:
  PrintGuard() : counter_(g_log.epoch.load() & 1) {
    g_log.printing[counter_].fetch_add(1);
    ++t_printing[counter_];
  }
  ~PrintGuard() {
    --t_printing[counter_];
    g_log.printing[counter_].fetch_sub(1, std::memory_order_release);
  }
  PrintGuard(const PrintGuard&) = delete;
  PrintGuard& operator=(const PrintGuard&) = delete;

  const ListenerSet& Set() const { return g_log.sets[g_log.current.load()]; }

private:
  int counter_;
};

// Rewrites the set that is not current, publishes it, and returns when no
// print still reads the old one. The caller holds `changing`.
template <class Change>
void ChangeListeners(Change change) {
  int now = g_log.current.load(std::memory_order_relaxed);
  ListenerSet& next = g_log.sets[now ^ 1];
  next = g_log.sets[now];
  change(next);
  g_log.current.store(now ^ 1);
  for (int pass = 0; pass < 2; ++pass) {
    int counter = g_log.epoch.fetch_add(1) & 1;
    while (g_log.printing[counter].load() != t_printing[counter]) std::this_thread::yield();
  }
}

}  // namespace

void Log::Init() {
  for (int i = 0; i < kLOGCHAN_Count; ++i) g_log.levels[i].store(kStartLevel(i), std::memory_order_relaxed);
  g_log.messageBox = &Log::SilentMessageBox;
  {
    std::lock_guard<std::mutex> guard(g_log.changing);
    ChangeListeners([](ListenerSet& set) { set = ListenerSet{}; });
  }
  for (auto& c : g_log.contexts) c.store(nullptr);
  g_log.contextCount.store(0);
}

void Log::Print(int channel, int severity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(channel, severity, format, args);
  va_end(args);
}

void Log::PrintText(int channel, int severity, const char* text) {
  Print(channel, severity, "%s", text ? text : "");
}

void Log::PrintV(int channel, int severity, const char* format, va_list args) {
  if (!ValidChannel(channel)) return;
  if (severity > g_log.levels[channel].load(std::memory_order_relaxed) && channel != 1 && channel != 27) return;
  const char* name = kChannelNames[channel];

  char line[kLineBufferSize];
  const char* tag = severity == kLOG_Error ? "ERROR" : severity == kLOG_Warning ? "WARN" : nullptr;
  int used = 0;
  if (tag || name) {
    used = std::snprintf(line, sizeof(line), "%s%s%s: ", tag ? tag : "", (tag && name) ? " " : "",
                         name ? name : "");
    if (used < 0) used = 0;
  } else {
    line[0] = '\0';
  }
  if (format) std::vsnprintf(line + used, sizeof(line) - used, format, args);

  size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
  if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
  if (tag != nullptr && t_subject != nullptr && len < sizeof(line) - 1) {
    std::snprintf(line + len, sizeof(line) - len, " (while loading %s)", t_subject);
    len = std::strlen(line);
  }

  // The copy keeps this print's listeners as they were even if one of them
  // changes the listeners from inside its call.
  PrintGuard guard;
  const ListenerSet set = guard.Set();
  for (int i = 0; i < set.count; ++i) {
    const LogListener& l = set.pairs[i];
    if (l.callback) l.callback(l.context, channel, severity, line);
  }
}

void Log::SetLevel(int channel, int level) {
  if (channel == kLOGCHAN_All) {
    for (int i = 2; i < kLOGCHAN_Count; ++i) g_log.levels[i].store(level, std::memory_order_relaxed);
    return;
  }
  if (ValidChannel(channel)) g_log.levels[channel].store(level, std::memory_order_relaxed);
}

int Log::GetLevel(int channel) {
  return ValidChannel(channel) ? g_log.levels[channel].load(std::memory_order_relaxed) : 0;
}

const char* Log::GetChannelName(int channel) { return ValidChannel(channel) ? kChannelNames[channel] : nullptr; }

bool Log::AddListener(ListenerFn callback, void* context) {
  std::lock_guard<std::mutex> guard(g_log.changing);
  if (g_log.sets[g_log.current.load(std::memory_order_relaxed)].count >= kMaxListeners) return false;
  ChangeListeners([&](ListenerSet& set) { set.pairs[set.count++] = {callback, context}; });
  return true;
}

void Log::RemoveListener(void* context, ListenerFn callback) {
  std::lock_guard<std::mutex> guard(g_log.changing);
  const ListenerSet& now = g_log.sets[g_log.current.load(std::memory_order_relaxed)];
  int at = -1;
  for (int i = 0; i < now.count && at < 0; ++i)
    if (now.pairs[i].context == context && now.pairs[i].callback == callback) at = i;
  if (at < 0) return;
  ChangeListeners([at](ListenerSet& set) {
    set.pairs[at] = set.pairs[set.count - 1];
    set.pairs[--set.count] = {nullptr, nullptr};
  });
}

int Log::GetListenerCount() {
  PrintGuard guard;
  return guard.Set().count;
}
const char* SetLogSubject(const char* subject) {
  const char* previous = t_subject;
  t_subject = subject;
  return previous;
}

const char* GetLogSubject() { return t_subject; }

char* Log::PushContext(char* buffer, const char* format, ...) {
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kContextBufferSize, format, args);
    va_end(args);
  } else {
    buffer[0] = '\0';
  }
  int count = g_log.contextCount.load();
  while (count < kMaxContexts) {
    if (g_log.contextCount.compare_exchange_weak(count, count + 1)) {
      g_log.contexts[count].store(buffer);
      break;
    }
  }
  return buffer;
}

void Log::PopContext() {
  int count = g_log.contextCount.load();
  while (count > 0) {
    if (g_log.contextCount.compare_exchange_weak(count, count - 1)) {
      g_log.contexts[count - 1].store(nullptr);
      break;
    }
  }
}

int Log::GetContextCount() { return g_log.contextCount.load(); }

const char* Log::GetContext(int index) {
  return index >= 0 && index < g_log.contextCount.load() ? g_log.contexts[index].load() : nullptr;
}

void Log::Fatal(const char* format, ...) {
  char text[kLineBufferSize];
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Nothing further: the text is there for a debugger to read.
  (void)text;
}

void Log::SetMessageBoxHook(MessageBoxFn hook) { g_log.messageBox = hook ? hook : &Log::SilentMessageBox; }

Log::MessageBoxFn Log::GetMessageBoxHook() { return g_log.messageBox; }

int Log::CallMessageBoxHook(void* owner, const char* text, const char* caption, int type) {
  return g_log.messageBox(owner, text, caption, type);
}

int Log::SilentMessageBox(void*, const char*, const char*, int) { return 0; }
