// AppleBobbedListener: told by an apple-bobbing bucket about every apple
// that leaves one of its slots, caught by the player or sunk. The bucket
// does not own its listeners; a listener may remove itself from within
// the call.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

class Entity;

class AppleBobbedListener {
public:
  virtual ~AppleBobbedListener() = default;
  virtual void OnAppleBobbed(Entity* apple, bool caught) = 0;
};
