// The locomotion's side of the turning actions' facing requests
// (nav/actions/facing_requests.h): a request becomes a body-facing slot of
// the entity's CoLocomotion. Installed once at start-up; it lives for the
// process. Threads: the thread that steps the worlds. Failures: none.
#pragma once

void InstallLocomotionFacingRequests();
