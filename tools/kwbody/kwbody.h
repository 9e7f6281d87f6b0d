// kwbody: writes the sample data's rigid-body resources ("RgBdy"): a crate
// (a box), a barrel (a cylinder) and a cart (a compound of a box and four
// wheels sharing one cylinder), each with its mass properties, through the
// engine's own bundle writer. Each is a compiled loose file
// ("Props/<name>.RgBdy~c": the 64-byte header carrying the bundle's load
// parameters, then the bundle as the main part), which kwpack packs as it
// stands.
//
// Deterministic: the same build writes the same bytes, which a test checks
// against the files kept in data/. Threads: the calling thread. Failures:
// false and a one-line reason.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct SampleBodyFile {
  std::string path;  // below the data folder
  std::vector<u8> bytes;
};

bool WriteSampleBodies(std::vector<SampleBodyFile>* files, std::string* error);
