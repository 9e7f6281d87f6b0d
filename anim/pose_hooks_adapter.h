// The animation subsystem's answers to the simulation's pose hooks: the
// world's skeleton passes run CoSkeleton::UpdateAnimation (pass 0, then the
// followers of a master in pass 1), the finishing step runs
// CoSkeleton::UpdateRoot, and the joint-attachment pass runs each
// skeleton's procedural nodes and refreshes its joint followers. It also
// tells the render meshes which skeleton skins them and which level-of-
// detail word the frame writes for an entity (SetRenderMeshSkeletonLookup),
// and lets a render mesh hand a skeleton its set's blend-shape level
// (SetRenderMeshSkeletonBinding).
//
// InstallPoseHooks at start-up, before the worlds step; RemovePoseHooks
// once they are gone (the slot's default comes back). Threads: the main
// thread. Failures: a component that is not a CoSkeleton is left alone.
#pragma once

class Entity;

void InstallPoseHooks();
void RemovePoseHooks();

// The destination entity's skeleton takes the source entity's pose by
// joint names (CoSkeleton::CopyPoseByJointNames); false when either has no
// skeleton.
bool CopyEntityPoseByJointNames(Entity* destination, Entity* source);
