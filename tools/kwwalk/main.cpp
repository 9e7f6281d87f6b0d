// kwwalk: writes the recorded walk the read root data/Replays/Walk plays.
// Usage: kwwalk <output file>
#include <cstdio>
#include <string>

#include "tools/kwwalk/kwwalk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwwalk <output file>\n");
    return 2;
  }
  std::string error;
  if (!kwwalk::WriteSampleWalkFile(argv[1], &error)) {
    std::fprintf(stderr, "kwwalk: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
