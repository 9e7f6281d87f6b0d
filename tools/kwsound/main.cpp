// kwsound: writes the sample audio projects.
// Usage: kwsound <audio folder> <report folder> <source.snd>...
// Each source "<P>.snd" gives <audio folder>/<P>/<P>.fev and .fsb and
// <report folder>/<p>.PrRpt (the name in lower case); a report folder of
// "-" writes no reports (the build keeps them in the pack's sources).
#include <cctype>
#include <cstdio>
#include <string>

#include "tools/kwsound/kwsound.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kwsound <audio folder> <report folder> <source.snd>...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    std::string name = argv[i];
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > 4) name.resize(name.size() - 4);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string error;
    const std::string reports = argv[2];
    const std::string report = reports == "-" ? std::string() : reports + "/" + name + ".PrRpt";
    if (!kwsound::WriteSoundProject(argv[i], argv[1], report, &error)) {
      std::fprintf(stderr, "kwsound: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
