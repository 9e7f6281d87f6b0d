// ContentClassOf: the content class stored with every compiled resource
// (pack entries and compiled loose files), from the lower-cased name's
// first folder: 3 for buildings, environments, lighting, particles and
// worlds; 2 for characters, encounters, interactions, props and vehicles;
// 1 for every other name. Only the first 260 bytes of the name count.
// Threads: any.
#pragma once

#include "core/types.h"

u32 ContentClassOf(const char* name);
