// The start-up splash sequence: each logo is shown for 3 s, fading in over
// the first quarter second and out from 2.65 s, black again at 2.9 s; its
// width is cropped (the u inset) so that it fills the screen at its own
// aspect. A logo that did not load is skipped. Between frames the resource
// system keeps loading and the window's messages are handled.
//
// What the sequence does to the device, the resource system and the
// window goes through SplashHooks, so that the timing and the order of
// the work can be followed with a manual clock. Time is read from
// CpuClock::Source()'s time-stamp counter.
//
// Threads: main thread (the caller holds the device hand-off lock).
#pragma once

#include "core/types.h"

struct SplashLogo {
  bool loaded = false;
  f32 width = 0.0f;
  f32 height = 0.0f;
};

class SplashHooks {
public:
  virtual ~SplashHooks() = default;
  // The application still runs.
  virtual bool IsRunning() = 0;
  virtual bool IsDeviceLost() = 0;
  virtual void RestoreDevice() = 0;
  // True when a frame was begun.
  virtual bool BeginFrame() = 0;
  // A full-screen quad of the logo with u from u0 to u1, v 0 to 1, tinted
  // (alpha, alpha, alpha, 1); the frame then ends and is presented.
  virtual void DrawLogo(u32 logo, f32 u0, f32 u1, f32 alpha) = 0;
  // The resource work of one iteration (see RunSplashSequence).
  virtual void ServiceResources() = 0;
  virtual void Pump() = 0;
};

// How long each logo stays, in seconds.
constexpr f32 kSplashLogoSeconds = 3.0f;

// A logo's brightness t seconds after it appeared: min(4t, 1, 4(2.9 - t)),
// never below 0.
f32 SplashAlpha(f32 t);
// The u inset of a logo: (logo aspect - screen aspect) / logo aspect x 0.5
// (aspect = width / height); 0 for a degenerate size.
f32 SplashUInset(f32 logoWidth, f32 logoHeight, f32 screenWidth, f32 screenHeight);

// Shows the logos in order on a screen of the given size. For each shown
// logo: while the application runs, a lost device is restored (the logo's
// clock starts again) and the messages pumped; otherwise, past 3 s the
// next logo follows, else a frame is drawn when one can begin; then the
// resources are serviced and the messages pumped.
void RunSplashSequence(const SplashLogo* logos, u32 count, f32 screenWidth, f32 screenHeight, SplashHooks& hooks);
