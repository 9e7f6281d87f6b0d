#include "app/developer_console.h"

#include <cstring>

#include "core/log/log.h"
#include "core/memory/memory.h"

namespace {
constexpr f32 kErrorColor[4] = {1.0f, 0.2f, 0.2f, 1.0f};
constexpr f32 kNormalColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr f32 kErrorSeconds = 10.0f;
constexpr f32 kNormalSeconds = 3.0f;
}  // namespace

DeveloperConsole::DeveloperConsole(int verbosity)
    : m_lock{}, m_lines(nullptr), m_first(0), m_count(0), m_verbosity(verbosity), m_registered(false) {
  plat::InitializeCriticalSection(&m_lock);
  m_lines = static_cast<Line*>(MemNew(sizeof(Line) * kMaxLines, kMEMTAG_DebugUI));
  if (m_lines) m_registered = Log::AddListener(&DeveloperConsole::OnLogLine, this);
}

DeveloperConsole::~DeveloperConsole() {
  if (m_registered) Log::RemoveListener(this, &DeveloperConsole::OnLogLine);
  MemDelete(m_lines);
  plat::DeleteCriticalSection(&m_lock);
}

void DeveloperConsole::SetLogLevel(int channel, int level) { Log::SetLevel(channel, level); }

void DeveloperConsole::OnLogLine(void* context, int channel, int severity, const char* line) {
  static_cast<DeveloperConsole*>(context)->AddLine(channel, severity, line);
}

void DeveloperConsole::AddLine(int channel, int severity, const char* text) {
  const f32* color;
  f32 seconds;
  if (severity <= 0) {
    color = kErrorColor;
    seconds = kErrorSeconds;
  } else if (severity <= m_verbosity) {
    color = kNormalColor;
    seconds = kNormalSeconds;
  } else {
    return;
  }
  plat::CriticalSectionLock hold(&m_lock);
  int slot;
  if (m_count < kMaxLines) {
    slot = (m_first + m_count++) % kMaxLines;
  } else {
    slot = m_first;
    m_first = (m_first + 1) % kMaxLines;
  }
  Line& l = m_lines[slot];
  // The line is kept as text; it is never a format.
  std::strncpy(l.text, text ? text : "", kLineSize - 1);
  l.text[kLineSize - 1] = '\0';
  std::memcpy(l.color, color, sizeof(l.color));
  l.timeLeft = seconds;
  l.channel = channel;
  l.severity = severity;
}

void DeveloperConsole::Update(f32 dt) {
  plat::CriticalSectionLock hold(&m_lock);
  // Lines run out in the order they came except that errors stay longer:
  // compact the ring, keeping the order of the survivors.
  int kept = 0;
  Line* survivors = m_lines;
  for (int i = 0; i < m_count; ++i) {
    Line& l = m_lines[(m_first + i) % kMaxLines];
    l.timeLeft -= dt;
    if (l.timeLeft > 0.0f) {
      int to = (m_first + kept) % kMaxLines;
      if (&survivors[to] != &l) std::memcpy(&survivors[to], &l, sizeof(Line));
      ++kept;
    }
  }
  m_count = kept;
}

int DeveloperConsole::CopyLines(Line* out, int max) {
  plat::CriticalSectionLock hold(&m_lock);
  int n = m_count < max ? m_count : max;
  for (int i = 0; i < n; ++i) std::memcpy(&out[i], &m_lines[(m_first + i) % kMaxLines], sizeof(Line));
  return n;
}
