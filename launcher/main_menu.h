// The launcher's one window: the player picks one of five languages, and a
// save writes the game's language file "Data/Config/Language.cfg" (relative to
// the current folder) and the LANGUAGE value of the installation's registry
// key; "Save and Launch" then starts the game from the installation folder.
//
// Ownership: the window owns its buttons, label and layouts as Qt children,
// and the registry key it opens at construction. Everything runs on the GUI
// thread; a QApplication must exist before a MainMenu is made.
//
// Failures: a missing installation (no LANGUAGE value) is reported through
// the NotInstalledReport given to the constructor; the window then stays
// hidden and installed() is false, and the caller ends the run with code 1.
// A language file that cannot be opened is skipped without a message; failed
// registry writes, folder changes and game starts are not detected.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QRadioButton;
class QSettings;

class MainMenu : public QWidget {
  Q_OBJECT

 public:
  // Called once, on the GUI thread, when the installation is missing; the
  // default shows the warning box and returns when the user dismisses it.
  using NotInstalledReport = std::function<void()>;

  explicit MainMenu(NotInstalledReport reportNotInstalled = ShowNotInstalledBox);
  ~MainMenu() override;

  bool installed() const { return isInstalled; }

  // The warning box "Game installation not found" titled "Error".
  static void ShowNotInstalledBox();

 public slots:
  void EnglishClicked();
  void FrenchClicked();
  void ItalianClicked();
  void GermanClicked();
  void SpanishClicked();
  void LaunchClicked();
  void CloseClicked();
  void SetLanguage();

 private:
  static constexpr int kLanguageCount = 5;

  void SetLanguageButtonsEnabled(bool enabled);

  QString savedLanguage;
  QString selectedLanguage;
  QRadioButton* languageButtons[kLanguageCount] = {};
  bool isInstalled = false;
  std::unique_ptr<QSettings> registryKey;
};

// The launcher's whole run inside an existing QApplication: builds the window,
// returns 1 when the installation is missing, else runs the event loop and
// returns its result (0 once the window has closed).
int RunLauncher(const MainMenu::NotInstalledReport& reportNotInstalled =
                    MainMenu::ShowNotInstalledBox);
