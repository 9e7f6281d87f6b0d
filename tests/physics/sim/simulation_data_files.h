// Writes "SimDt" files into a test's read root and resolves them through
// the resource system, as the program finds its simulation data.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "physics/sim/simulation_data.h"
#include "resource/names/rs_name_resolver.h"

namespace simtest {

// The file `root`/`name`.SimDt holding `text` as the resource system stores
// text (its byte count, the leading 1, the text), mounted; its handle.
inline RsRef<SimulationData> PutSimulationData(const std::string& root, const std::string& name,
                                               const std::string& text) {
  const std::string body = "1 " + text;
  const u32 count = u32(body.size());
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) ::mkdir((root + "/" + name.substr(0, slash)).c_str(), 0777);
  const std::string path = root + "/" + name + ".SimDt";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return RsRef<SimulationData>();
  std::fwrite(&count, 1, 4, f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
  if (CreateIndieFile((name + ".SimDt").c_str(), RsTypeOf<SimulationData>::Descriptor()) == nullptr)
    return RsRef<SimulationData>();
  return ResolveSimulationDataName(name.c_str());
}

}  // namespace simtest
