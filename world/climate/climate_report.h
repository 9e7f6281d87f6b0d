// The climate's state as text lines: the time of day, each layer's
// periods, weathers and transition (the stack from the bottom, then the
// override), and the sun angle, fog density and FarZPlane of the scene
// graph's lighting environment. The game prints it at exit.
//
// Threads: main thread. Failures: none; a weather without a resource name
// shows as "-", and without a scene graph the lighting line is left out.
#pragma once

#include <cstdio>

class ClimateManager;

void PrintClimateReport(const ClimateManager& climate, FILE* out);
