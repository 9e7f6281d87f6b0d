// PoseHooks: what a simulation step asks of the animation subsystem for
// the skeleton components (CoSkeleton) of a world: the two-pass pose update
// on the world's job dispatcher, the pose's finishing step, and the
// refresh of joint-attached transforms.
//
// The object model holds one registration slot for this interface
// (SetPoseHooks, object/simulation/simulation_hooks.h) that starts with an instance of
// this class: every skeleton is done after its first pass, nothing is
// finished or attached. The animation subsystem installs its adapter at
// start-up and keeps it alive until it removes it (null restores the
// default).
//
// Threads: called on the thread that steps the worlds; the pose passes may
// add tasks to the dispatcher, which the world finishes before it goes on.
// Failures: none reported.
#pragma once

#include "core/types.h"

class Component;
class TaskDispatcher;

class PoseHooks {
public:
  virtual ~PoseHooks() = default;

  // Pass 0 for every skeleton, then pass 1 for those that answered false.
  // Answers whether the skeleton is done.
  virtual bool UpdatePose(Component* skeleton, TaskDispatcher* jobs, s32 pass, f32 dt) {
    (void)skeleton;
    (void)jobs;
    (void)pass;
    (void)dt;
    return true;
  }
  // The skeleton's finishing step, after both passes.
  virtual void FinishPose(Component* skeleton) { (void)skeleton; }
  // The skeleton is active and has joint attachments.
  virtual bool HasActiveJointAttachments(Component* skeleton) {
    (void)skeleton;
    return false;
  }
  // Skeleton::UpdateJointAttachments.
  virtual void UpdateJointAttachments(Component* skeleton) { (void)skeleton; }
};
