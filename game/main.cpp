// Lanternvale: the game program. It starts, initialises the engine layers
// that exist, says what it ran and exits.
#include <cstdio>
#include <cstdlib>

int main(int, char**) {
  const char* project = std::getenv("KWS_PROJECT");
  std::printf("Lanternvale: started with project folder %s\n", project ? project : "(none)");
  return 0;
}
