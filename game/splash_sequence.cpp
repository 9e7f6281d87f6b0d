/*
 * Plays logos one after another, each timed from its own start tick, with elapsed seconds setting
 * the brightness and the hooks doing the drawing.
 */
#include "game/splash_sequence.h"

#include <algorithm>

#include "core/time/timer.h"

f32 SplashAlpha(f32 t) {
  // At 0.1 s this gives 0.4, at 2.8 s again 0.4; past 2.9 s it turns negative, hence the clamp.
  const f32 a = std::min(std::min(4.0f * t, 1.0f), 4.0f * (2.9f - t));
  return a > 0.0f ? a : 0.0f;
}

f32 SplashUInset(f32 logoWidth, f32 logoHeight, f32 screenWidth, f32 screenHeight) {
  // Written as negated comparisons so that NaN is refused too.
  if (!(logoWidth > 0.0f) || !(logoHeight > 0.0f) || !(screenWidth > 0.0f) || !(screenHeight > 0.0f)) return 0.0f;
  const f32 logoAspect = logoWidth / logoHeight;
  const f32 screenAspect = screenWidth / screenHeight;
  // Aspect 2 on a screen of 1.5 gives 0.125, so u runs from 0.125 to 0.875.
  return (logoAspect - screenAspect) / logoAspect * 0.5f;
}

void RunSplashSequence(const SplashLogo* logos, u32 count, f32 screenWidth, f32 screenHeight, SplashHooks& hooks) {
  ClockSource& clock = CpuClock::Source();
  const f64 secondsPerTick = CpuClock::SecondsPerTick();
  for (u32 i = 0; i < count; ++i) {
    const SplashLogo& logo = logos[i];
    // Nothing to show: no need to wait out its three seconds.
    if (!logo.loaded) continue;
    const f32 inset = SplashUInset(logo.width, logo.height, screenWidth, screenHeight);
    u64 start = clock.TimeStampCounter();
    // Once this turns false, later logos fall through without drawing.
    while (hooks.IsRunning()) {
      if (hooks.IsDeviceLost()) {
        hooks.RestoreDevice();
        // Otherwise the time spent restoring would count towards the logo's three seconds.
        start = clock.TimeStampCounter();
        hooks.Pump();
        continue;
      }
      const f32 t = f32(f64(clock.TimeStampCounter() - start) * secondsPerTick);
      if (t > kSplashLogoSeconds) break;
      if (hooks.BeginFrame()) hooks.DrawLogo(i, inset, 1.0f - inset, SplashAlpha(t));
      hooks.ServiceResources();
      hooks.Pump();
    }
  }
}
