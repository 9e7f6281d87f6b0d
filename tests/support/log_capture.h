// LogCapture: collects the log lines posted while it exists, as
// "ERROR <channel>: text" and the like, and keeps the error output of the
// tests that provoke it off the console. Lines may come from any thread;
// read `lines` once the work that logs has ended. Header-only, shared by
// the test executables of every subsystem.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.h"

class LogCapture {
public:
  LogCapture() { Log::AddListener(&Listen, this); }
  ~LogCapture() { Log::RemoveListener(this, &Listen); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int CountContaining(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> lines;

private:
  static void Listen(void* context, int, int, const char* line) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->lines.push_back(line);
  }
  std::mutex m_mutex;
};
