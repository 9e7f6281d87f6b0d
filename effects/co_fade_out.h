// CoFadeOut: fades a spawned entity (debris, a broken prop) out after a
// delay and then deletes it. While elapsed is at most the delay nothing
// changes; then, over the fade, the alpha a = 1 - fraction goes to the
// render mesh's instance, lowers the light's fade factor (never raises it)
// and becomes the effect's alpha. The update in which the fade completes
// queues the entity for deletion (once).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: an entity without a mesh, light or effect is
// deleted on time all the same; a fade of 0 (or less) completes as soon as
// the delay has passed.
#pragma once

#include "object/entity/component.h"

class CoFadeOut : public Component {
public:
  static constexpr const char* kTypeName = "CoFadeOut";
  // "CoFadeOut": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoFadeOut();
  CoFadeOut(f32 delay, f32 fadeDuration);
  // Adds a fade-out to the entity; null without an entity.
  static CoFadeOut* Create(class Entity* entity, f32 delay, f32 fadeDuration);

  void Update(f32 dt) override;
  // The fade fraction so far, in [0, 1].
  f32 GetFraction() const;

  f32 delay = 10.0f;
  f32 fadeDuration = 2.0f;
  f32 elapsed = 0.0f;
};
