#include "core/log/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct LogChannelRecord {
  const char* name;
  int level;
};

struct LogListener {
  Log::ListenerFn callback;
  void* context;
};

constexpr const char* kChannelNames[kLOGCHAN_Count] = {
    nullptr,      nullptr,    nullptr,   "Game",     "SAI",    "AIAvatar", "Camera",
    "Phys",       "Anim",     "Net",     "Voice",    "Render", "Sound",    "VoiceEvent",
    "Lua",        "Sim",      "Rsrc",    "Stream",   "Msging", "Particle", "Collada",
    "Verlet",     "Gui",      "Munge",   "Input",    "SPU",    "Tile",     nullptr,
};

struct LogState {
  constexpr LogState() : channels{}, messageBox(&Log::SilentMessageBox), listeners{}, listenerCount(0),
                         contexts{}, contextCount(0) {
    for (int i = 0; i < kLOGCHAN_Count; ++i) channels[i] = {kChannelNames[i], 1};
    channels[2].level = 2;
  }

  LogChannelRecord channels[kLOGCHAN_Count];
  Log::MessageBoxFn messageBox;
  LogListener listeners[Log::kMaxListeners];
  // Published after the pair is written, so a Print on another thread never
  // sees a half-written pair.
  std::atomic<int> listenerCount;
  char* contexts[Log::kMaxContexts];
  int contextCount;
};

// Constant-initialised: ready before any static initialiser runs.
constinit LogState g_log;

bool ValidChannel(int channel) { return channel >= 0 && channel < kLOGCHAN_Count; }

}  // namespace

void Log::Init() {
  for (int i = 0; i < kLOGCHAN_Count; ++i) g_log.channels[i] = {kChannelNames[i], 1};
  g_log.channels[2].level = 2;
  g_log.messageBox = &Log::SilentMessageBox;
  g_log.listenerCount.store(0, std::memory_order_release);
  for (auto& l : g_log.listeners) l = {nullptr, nullptr};
  for (auto& c : g_log.contexts) c = nullptr;
  g_log.contextCount = 0;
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
  const LogChannelRecord& rec = g_log.channels[channel];
  if (severity > rec.level && channel != 1 && channel != 27) return;

  char line[kLineBufferSize];
  const char* tag = severity == kLOG_Error ? "ERROR" : severity == kLOG_Warning ? "WARN" : nullptr;
  int used = 0;
  if (tag || rec.name) {
    used = std::snprintf(line, sizeof(line), "%s%s%s: ", tag ? tag : "", (tag && rec.name) ? " " : "",
                         rec.name ? rec.name : "");
    if (used < 0) used = 0;
  } else {
    line[0] = '\0';
  }
  if (format) std::vsnprintf(line + used, sizeof(line) - used, format, args);

  size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
  if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';

  int count = g_log.listenerCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    LogListener l = g_log.listeners[i];
    if (l.callback) l.callback(l.context, channel, severity, line);
  }
}

void Log::SetLevel(int channel, int level) {
  if (channel == kLOGCHAN_All) {
    for (int i = 2; i < kLOGCHAN_Count; ++i) g_log.channels[i].level = level;
    return;
  }
  if (ValidChannel(channel)) g_log.channels[channel].level = level;
}

int Log::GetLevel(int channel) { return ValidChannel(channel) ? g_log.channels[channel].level : 0; }

const char* Log::GetChannelName(int channel) {
  return ValidChannel(channel) ? g_log.channels[channel].name : nullptr;
}

bool Log::AddListener(ListenerFn callback, void* context) {
  int count = g_log.listenerCount.load(std::memory_order_relaxed);
  if (count >= kMaxListeners) return false;
  g_log.listeners[count] = {callback, context};
  g_log.listenerCount.store(count + 1, std::memory_order_release);
  return true;
}

void Log::RemoveListener(void* context, ListenerFn callback) {
  int count = g_log.listenerCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (g_log.listeners[i].context == context && g_log.listeners[i].callback == callback) {
      g_log.listeners[i] = g_log.listeners[count - 1];
      g_log.listeners[count - 1] = {nullptr, nullptr};
      g_log.listenerCount.store(count - 1, std::memory_order_release);
      return;
    }
  }
}

int Log::GetListenerCount() { return g_log.listenerCount.load(std::memory_order_acquire); }

char* Log::PushContext(char* buffer, const char* format, ...) {
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kContextBufferSize, format, args);
    va_end(args);
  } else {
    buffer[0] = '\0';
  }
  if (g_log.contextCount < kMaxContexts) g_log.contexts[g_log.contextCount++] = buffer;
  return buffer;
}

void Log::PopContext() {
  if (g_log.contextCount > 0) g_log.contexts[--g_log.contextCount] = nullptr;
}

int Log::GetContextCount() { return g_log.contextCount; }

const char* Log::GetContext(int index) {
  return index >= 0 && index < g_log.contextCount ? g_log.contexts[index] : nullptr;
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
