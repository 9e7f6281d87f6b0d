/*
 * Runs the launcher window and RunLauncher against a registry kept as an ini file in a temporary
 * folder. A test usually writes the installation key with Install, builds a MainMenu or calls
 * RunLauncher, and presses buttons by caption. It then reads back the two things a save leaves
 * behind: the language file below the working folder and the LANGUAGE value in the key. The
 * registry root and the current folder must be set before a window is built, so the fixture does
 * both in SetUp.
 */
#include "launcher/main_menu.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

namespace {

// Relative to the temporary folder. Its first part must match the root set in SetUp, and the rest
// mirrors the registry key with the last part turned into an ini file name.
const char kKeyFile[] = "registry/HKEY_LOCAL_MACHINE/SOFTWARE/Orvane/Games/5530192847.ini";

// Each test gets its own registry root and a working folder that holds
// Data/Config, made the current folder; both are put back afterwards.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    // Read before setCurrent below, because TearDown returns here. The process has then left the
    // temporary tree by the time temp's destructor removes it.
    originalFolder = QDir::currentPath();
    qputenv("KW_REGISTRY_ROOT", temp.filePath(QStringLiteral("registry")).toLocal8Bit());
    work = temp.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/Data/Config")));
    ASSERT_TRUE(QDir::setCurrent(work));
  }

  void TearDown() override {
    QDir::setCurrent(originalFolder);
    qunsetenv("KW_REGISTRY_ROOT");
  }

  // Writes the installation key as an installer would, straight to the file.
  void Install(const QString& language, const QString& path = QStringLiteral("/nowhere"),
               const QString& exe = QStringLiteral("/nowhere/game")) {
    const QString file = temp.filePath(QString::fromLatin1(kKeyFile));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile ini(file);
    // WriteOnly truncates, so tests that call Install in a loop start each case from a fresh key
    // and not from what the previous save left.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The three-argument arg() replaces the markers in one pass, so a percent sign inside a path
    // is not expanded again. An empty language still writes a LANGUAGE entry, which differs from
    // having none.
    ini.write(QStringLiteral("[General]\nPATH=\"%1\"\nEXE=\"%2\"\nLANGUAGE=\"%3\"\n")
                  .arg(path, exe, language)
                  .toUtf8());
  }

  bool KeyExists() const { return QFile::exists(temp.filePath(QString::fromLatin1(kKeyFile))); }

  std::optional<std::string> RegistryValue(const char* name) const {
    QSettings ini(temp.filePath(QString::fromLatin1(kKeyFile)), QSettings::IniFormat);
    // Keeps an absent value (nullopt) apart from an empty one, which the fallback test expects
    // after saving an unknown language.
    if (!ini.contains(QString::fromLatin1(name))) return std::nullopt;
    return ini.value(QString::fromLatin1(name)).toString().toStdString();
  }

  std::optional<std::string> LanguageFile() const {
    QFile file(work + QStringLiteral("/Data/Config/Language.cfg"));
    // A file that can't be opened counts as not written. Without the Text flag the bytes arrive
    // unchanged, so the expected lines must carry their \r\n.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
  }

  // For windows over an installed game, where a missing-installation report
  // is a fault.
  static MainMenu::NotInstalledReport Unexpected() {
    return [] { ADD_FAILURE() << "installation reported missing"; };
  }

  template <typename Button>
  static Button* Find(QWidget& window, const char* caption) {
    // Searches nested children too and takes the first exact caption match. Asking for a narrower
    // Button type leaves other kinds of button out.
    for (Button* button : window.findChildren<Button*>()) {
      if (button->text() == QLatin1String(caption)) return button;
    }
    ADD_FAILURE() << "no button " << caption;
    return nullptr;
  }

  static void Click(QWidget& window, const char* caption) {
    // click() runs the connected slots before it returns, so callers can check files and values on
    // the next line. Find has already recorded the failure when there is no such button.
    if (auto* button = Find<QAbstractButton>(window, caption)) button->click();
  }

  QTemporaryDir temp;
  QString originalFolder;
  QString work;
};

// Without Install the key is absent. The callback takes the place of the message box and checks
// that no window is showing at that moment; afterwards the lookup must not have created the key.
TEST_F(Launcher, MissingInstallationWarnsEndsWithCodeOneAndWritesNothing) {
  int reports = 0;
  EXPECT_EQ(RunLauncher([&] {
              ++reports;
              for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
            }),
            1);
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(LanguageFile());
  EXPECT_FALSE(KeyExists());
}

TEST_F(Launcher, MissingInstallationBoxIsAWarningTitledError) {
  // The real box is modal; answer it from inside its own event loop.
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int tries = 0;
  // Captures itself by reference so it can schedule another try while the box is not up yet. With
  // 10 ms between tries, the box has about five seconds to appear.
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (++tries < 500) QTimer::singleShot(10, answer);
      return;
    }
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    // Comes last because it closes the box and lets RunLauncher return; the title, text and icon
    // have to be copied out first.
    box->button(QMessageBox::Ok)->click();
  };
  // Queued before RunLauncher, which blocks on the box; the timer fires once an event loop is
  // running.
  QTimer::singleShot(0, answer);
  EXPECT_EQ(RunLauncher(), 1);
  EXPECT_EQ(title.toStdString(), "Error");
  EXPECT_EQ(text.toStdString(), "Game installation not found");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_FALSE(LanguageFile());
}

TEST_F(Launcher, PreselectsTheSavedLanguage) {
  struct Case {
    const char* saved;
    const char* checked;  // nullptr: none
  };
  // The match for preselection is exact: FRENCH checks French, but the mixed-case spelling checks
  // nothing. An empty value shows English.
  const Case cases[] = {
      {"ENGLISH", "English"}, {"", "English"},      {"FRENCH", "French"}, {"ITALIAN", "Italian"},
      {"GERMAN", "German"},   {"SPANISH", "Spanish"}, {"French", nullptr},  {"KLINGON", nullptr},
  };
  for (const Case& c : cases) {
    Install(QString::fromLatin1(c.saved));
    MainMenu menu(Unexpected());
    EXPECT_TRUE(menu.isVisible()) << c.saved;
    std::string checked;
    for (QRadioButton* button : menu.findChildren<QRadioButton*>()) {
      // Joins the captions of the checked buttons, so two checked at once would give a string such
      // as FrenchGerman and fail the comparison.
      if (button->isChecked()) checked += button->text().toStdString();
    }
    EXPECT_EQ(checked, c.checked ? c.checked : "") << c.saved;
  }
}

TEST_F(Launcher, SavingWritesThePickedLanguageOverTheSavedOne) {
  struct Case {
    const char* caption;
    const char* line;
    const char* name;
  };
  const Case cases[] = {
      {"English", "language = 'enUS'\r\n", "ENGLISH"}, {"French", "language = 'frFR'\r\n", "FRENCH"},
      {"Italian", "language = 'itIT'\r\n", "ITALIAN"}, {"German", "language = 'deDE'\r\n", "GERMAN"},
      {"Spanish", "language = 'esES'\r\n", "SPANISH"},
  };
  for (const Case& c : cases) {
    // Starting from FRENCH makes the overwrite visible: picking German must leave FRENCH in place
    // until the save, which then writes deDE to the file and GERMAN to the key. PATH has to
    // survive the save.
    Install(QStringLiteral("FRENCH"));
    MainMenu menu(Unexpected());
    Click(menu, c.caption);
    // Picking alone saves nothing.
    EXPECT_EQ(RegistryValue("LANGUAGE"), "FRENCH") << c.caption;
    Click(menu, "Save and Close");
    EXPECT_EQ(LanguageFile(), c.line) << c.caption;
    EXPECT_EQ(RegistryValue("LANGUAGE"), c.name) << c.caption;
    EXPECT_EQ(RegistryValue("PATH"), "/nowhere") << c.caption;
    EXPECT_FALSE(menu.isVisible()) << c.caption;
  }
}

TEST_F(Launcher, SavingWithoutAPickFallsBackToTheSavedLanguage) {
  struct Case {
    const char* saved;
    const char* line;
    const char* name;  // kept for the next start
  };
  // Unlike preselection, this fallback ignores case: spanish gives esES and is stored back as
  // SPANISH. An unknown name empties both outputs. The empty row shows that the preselected
  // English is not a pick, since saving writes an empty code and not enUS.
  const Case cases[] = {
      {"FRENCH", "language = 'frFR'\r\n", "FRENCH"},
      {"French", "language = 'frFR'\r\n", "FRENCH"},
      {"spanish", "language = 'esES'\r\n", "SPANISH"},
      {"", "language = ''\r\n", ""},
      {"KLINGON", "language = ''\r\n", ""},
  };
  for (const Case& c : cases) {
    Install(QString::fromLatin1(c.saved));
    MainMenu menu(Unexpected());
    Click(menu, "Save and Close");
    EXPECT_EQ(LanguageFile(), c.line) << c.saved;
    EXPECT_EQ(RegistryValue("LANGUAGE"), c.name) << c.saved;
  }
}

TEST_F(Launcher, SavingWithoutAPickKeepsTheSavedLanguageForTheNextStart) {
  Install(QStringLiteral("FRENCH"));
  {
    // The inner block destroys the first window before the second reads the key, as two separate
    // starts would.
    MainMenu first(Unexpected());
    Click(first, "Save and Close");
  }
  MainMenu second(Unexpected());
  auto* french = Find<QRadioButton>(second, "French");
  ASSERT_NE(french, nullptr);
  EXPECT_TRUE(french->isChecked());
  Click(second, "Save and Close");
  EXPECT_EQ(LanguageFile(), "language = 'frFR'\r\n");
}

TEST_F(Launcher, LanguageFileThatCannotBeOpenedIsSkippedAndTheRestStillHappens) {
  Install(QStringLiteral("ENGLISH"));
  // Opening a file for writing does not create its folders, so removing Data makes the language
  // file fail while the registry stays writable.
  ASSERT_TRUE(QDir(work + QStringLiteral("/Data")).removeRecursively());
  MainMenu menu(Unexpected());
  Click(menu, "German");
  Click(menu, "Save and Close");
  EXPECT_FALSE(LanguageFile());
  EXPECT_EQ(RegistryValue("LANGUAGE"), "GERMAN");
  EXPECT_FALSE(menu.isVisible());
  for (QRadioButton* button : menu.findChildren<QRadioButton*>()) EXPECT_TRUE(button->isEnabled());
}

TEST_F(Launcher, SaveAndLaunchStartsTheGameInItsInstallationFolder) {
  // Both the program and its folder have blanks in their names.
  const QString install = temp.filePath(QStringLiteral("install dir"));
  // Kept apart from the install folder, so the reported working folder shows that PATH was used
  // and not the folder of EXE.
  const QString bin = temp.filePath(QStringLiteral("game bin"));
  ASSERT_TRUE(QDir().mkpath(install));
  ASSERT_TRUE(QDir().mkpath(bin));
  const QString report = temp.filePath(QStringLiteral("started.txt"));
  const QString game = bin + QStringLiteral("/run game.sh");
  {
    QFile script(game);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script reports its physical working folder and its argument count. It writes to a .part
    // file and renames it, so the wait below can't see a half-written report.
    script.write(QStringLiteral("#!/bin/sh\n"
                                "printf '%s\\n%s\\n' \"$(pwd -P)\" \"$#\" > '%1.part'\n"
                                "mv '%1.part' '%1'\n")
                     .arg(report)
                     .toUtf8());
    // Closing flushes the script and drops the write handle; Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  Install(QStringLiteral("ENGLISH"), install, game);

  MainMenu menu(Unexpected());
  Click(menu, "Spanish");
  Click(menu, "Save and Launch");

  // The file is written in the folder the launcher started in.
  EXPECT_EQ(LanguageFile(), "language = 'esES'\r\n");
  EXPECT_EQ(RegistryValue("LANGUAGE"), "SPANISH");
  EXPECT_FALSE(menu.isVisible());

  // The game runs as its own process and may still be starting when the click returns, so the
  // report is polled for up to ten seconds.
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(report) && waited.elapsed() < 10000) QThread::msleep(10);
  QFile started(report);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the game did not start";
  // canonicalFilePath resolves symbolic links just as pwd -P does, so a linked temporary folder
  // still matches. The 0 means no arguments: blanks in the names were not split into extra ones.
  const QString expected = QFileInfo(install).canonicalFilePath() + QStringLiteral("\n0\n");
  EXPECT_EQ(QString::fromUtf8(started.readAll()).toStdString(), expected.toStdString());
}

TEST_F(Launcher, RunEndsWithCodeZeroOnceTheWindowCloses) {
  Install(QStringLiteral("ITALIAN"));
  // Lets closing the menu end the event loop inside RunLauncher. It is switched off again below so
  // that windows closed in other tests don't post a quit.
  QApplication::setQuitOnLastWindowClosed(true);
  // RunLauncher creates its own window and blocks, so the timer finds that window among the
  // top-level widgets once the loop runs.
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<MainMenu*>(widget)) Click(*menu, "Save and Close");
    }
  });
  EXPECT_EQ(RunLauncher(Unexpected()), 0);
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_EQ(LanguageFile(), "language = 'itIT'\r\n");
}

TEST_F(Launcher, WindowIsTitledFixedInSizeAndShowsTheBoxArt) {
  Install(QStringLiteral("ENGLISH"));
  MainMenu menu(Unexpected());
  EXPECT_EQ(menu.windowTitle().toStdString(), "Lanternvale");
  EXPECT_EQ(menu.layout()->sizeConstraint(), QLayout::SetFixedSize);
  EXPECT_EQ(menu.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint), 0);
  EXPECT_TRUE(menu.windowFlags() & Qt::WindowCloseButtonHint);
  const QLabel* art = menu.findChild<QLabel*>();
  ASSERT_NE(art, nullptr);
  // A label without a picture gives a null pixmap of size 0 by 0, so the size check also catches
  // artwork that did not load.
  const QPixmap picture = art->pixmap(Qt::ReturnByValue);
  EXPECT_EQ(picture.size(), QSize(256, 256));
  EXPECT_TRUE(picture.hasAlphaChannel());
  EXPECT_FALSE(menu.windowIcon().isNull());
}

}  // namespace
