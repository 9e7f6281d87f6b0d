/*
 * Keeps the one borrowed probe pointer, null until a probe is installed.
 */
#include "anim/ik/foot_ground_probe.h"

namespace {
FootGroundProbe* g_footGroundProbe = nullptr;
}

void SetFootGroundProbe(FootGroundProbe* probe) { g_footGroundProbe = probe; }

FootGroundProbe* GetFootGroundProbe() { return g_footGroundProbe; }
