// GraphicsHost: what the graphics manager asks of the application it runs
// in: the quit and active flags, pumping window messages, sleeping, the
// scene graph's device hand-off (held around recovery and switches), the
// window's size after a switch, the profile's windowed option, and how a
// fatal device failure ends the program.
//
// The application installs its host at start-up (SetGraphicsHost); until
// then, and after SetGraphicsHost(nullptr), a default host answers: never
// quitting, always active, real sleeps, no hand-off, no profile, and a
// fatal stop that prints the text and exits with the code. Tests install
// their own to inject time, activity and failures.
//
// Threads: called on the thread holding the device. The host must outlive
// its installation.
#pragma once

#include "core/types.h"

class GraphicsHost {
public:
  virtual ~GraphicsHost() = default;
  virtual bool IsQuitting() { return false; }
  virtual bool IsActive() { return true; }
  virtual void PumpMessages() {}
  virtual void Sleep(u32 milliseconds);
  // The scene graph's device hand-off lock.
  virtual void AcquireDevice() {}
  virtual void ReleaseDevice() {}
  // The display changed size or mode: re-read the client size and tell the
  // resize handler.
  virtual void OnDisplayChanged() {}
  // The profile's windowed option (1 windowed), or null without a profile;
  // SaveOptions queues the options for saving and applies them.
  virtual s32* WindowedOption() { return nullptr; }
  virtual void SaveOptions() {}
  // Ends the program (text may be null). Returning is allowed (tests): the
  // failed step then reports failure.
  virtual void FatalStop(const char* text, int exitCode);
};

void SetGraphicsHost(GraphicsHost* host);
GraphicsHost& CurrentGraphicsHost();
