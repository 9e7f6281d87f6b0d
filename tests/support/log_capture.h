// LogCapture: collects the log lines posted while it exists, as
// "ERROR <channel>: text" and the like, and keeps the error output of the
// tests that provoke it off the console. Header-only, shared by the test
// executables of every subsystem.
#pragma once

#include <string>
#include <vector>

#include "core/log/log.h"

class LogCapture {
public:
  LogCapture() { Log::AddListener(&Listen, this); }
  ~LogCapture() { Log::RemoveListener(this, &Listen); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int CountContaining(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> lines;

private:
  static void Listen(void* context, int, int, const char* line) {
    static_cast<LogCapture*>(context)->lines.push_back(line);
  }
};
