// Runs the launcher tests inside one QApplication on the offscreen platform,
// so that no display is needed. Listing the tests needs no QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

QtMessageHandler defaultHandler = nullptr;

// Notes about the test machine, not faults: the offscreen platform cannot
// pass a fixed-size window's size hints on and says so for every window
// shown, and a headless session often has no runtime folder.
void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  defaultHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  defaultHandler = qInstallMessageHandler(DropPlatformNotes);

#if defined(__SANITIZE_ADDRESS__)
  // Qt 5's offscreen platform never deletes the screen it makes at start-up.
  // Only what QApplication's constructor allocates is left out of the leak
  // check; a leak check of suppressions by frame cannot single these out,
  // since fast unwinding records just the allocating frame inside Qt.
  __lsan_disable();
#endif
  QApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif

  // Windows are closed and reopened between tests; only the test that runs
  // the launcher's own event loop wants closing the last one to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
