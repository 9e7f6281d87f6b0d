// CoZipline: the interaction at the top of a zipline. When the player,
// wearing the pirate costume, interacts with it, the player and then each
// companion in turn ride the line to the end-point entity (EndPointName),
// each by a ZiplineAction queued on the rider's controller: the player at
// once, the companions one per tick 0.3 s apart, each held in its AI's
// do-nothing state until its ride is over. Rider i (the player is 0,
// companion k is k + 1) lands N - i units out along the end point's forward
// axis (N companions), so the last companion lands on the end point. The
// player is free as soon as its own ride is over; the zipline goes back to
// Idle and stops the interaction once every rider has launched and
// finished, and leaving Zip in any way releases every companion's hold.
//
// The first ride of each zipline entity counts in the rules' ZiplinesUsed
// (the entity's name is kept as a vivid accomplishment).
//
// The end point is looked up by name over the first world's transforms at
// attach and every tick until it is found. While it is not found the
// zipline refuses interaction: a ride needs its target.
//
// Record "CoZipline" (parent "CoInteraction", a factory) with the
// attributes EndPointName, ZipSpeed, RampUpWindow, AttachAlignWindow,
// AttachAnim, DetachAnim, ZipLoopAnim; states "CoZipline::BaseState" (no
// factory), "CoZipline::Idle" and "CoZipline::Zip".
//
// Ownership: the entity owns the component; the end point is a counted
// reference. Threads: the thread that steps the worlds. Failures: a
// missing end point, companion or controller is skipped (see above).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/entity_ref.h"

class AnimResource;
class CoTransform;
class SimWorld;

class CoZipline : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoZipline";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // Seconds between two companions' launches.
  static constexpr f32 kLaunchInterval = 0.3f;

  class BaseState;
  class Idle;
  class Zip;

  CoZipline();
  ~CoZipline() override;

  void OnAttached() override;
  // Looks the end point up again while it is unset or gone (the
  // interaction sound is not moved with the owner).
  void Update(f32 dt) override;
  // The base test on the horizontal distance; then non-players pass and
  // the player only in the pirate costume; never without an end point.
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  bool ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;

  // Assigns the end point from the first world's transforms (none when no
  // owner is named EndPointName).
  void FindEndPoint();
  Entity* GetEndPoint();
  // Where rider `index` lands, given `companions` companions.
  vec3 LandingPoint(u32 index, u32 companions);

  Name EndPointName;
  f32 ZipSpeed = 10.0f;
  f32 RampUpWindow = 0.2f;
  RsRef<AnimResource> AttachAnim;
  RsRef<AnimResource> DetachAnim;
  RsRef<AnimResource> ZipLoopAnim;
  Range<f32> AttachAlignWindow{0.0f, 1.0f};

private:
  EntityRef m_endPoint;
};

// The first transform among `transforms` whose owner is named `name`, or
// null: the end-point lookup, shared with its benchmark.
CoTransform* FindZiplineEndPoint(const Array<Component*>& transforms, const Name& name);
