// The language launcher: lets the player pick the game's language, writes it
// for the game and the next start, and can start the game.
#include "launcher/main_menu.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return RunLauncher();
}
