#include "launcher/main_menu.h"

#include "platform/registry/registry_key.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStringList>
#include <QVBoxLayout>

namespace {

const char kInstallationKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Games\\5530192847";
const char kLanguageFile[] = "Data/Config/Language.cfg";
const char kMissing[] = "ERROR";

struct Language {
  const char* caption;
  const char* name;  // as selected and kept in the registry
  const char* code;  // as the game's language file names it
};

// In the order the window lists them and connects them.
constexpr Language kLanguages[] = {
    {"English", "ENGLISH", "enUS"}, {"French", "FRENCH", "frFR"},
    {"Italian", "ITALIAN", "itIT"}, {"German", "GERMAN", "deDE"},
    {"Spanish", "SPANISH", "esES"},
};

const Language* FindLanguage(const QString& name) {
  for (const Language& language : kLanguages) {
    if (name == QLatin1String(language.name)) return &language;
  }
  return nullptr;
}

}  // namespace

MainMenu::MainMenu(NotInstalledReport reportNotInstalled) : QWidget(nullptr) {
  static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == kLanguageCount);

  // Children get the window as parent at once, so that they are released
  // even when the window is never laid out because the game is missing.
  for (int i = 0; i < kLanguageCount; ++i) {
    languageButtons[i] = new QRadioButton(QString::fromLatin1(kLanguages[i].caption), this);
  }
  auto* launchButton = new QPushButton(QStringLiteral("Save and Launch"), this);
  auto* closeButton = new QPushButton(QStringLiteral("Save and Close"), this);
  auto* boxArt = new QLabel(this);
  const QPixmap picture(QStringLiteral(":/boxart.png"));
  boxArt->setPixmap(picture);

  registryKey = plat::openRegistryKey(QString::fromLatin1(kInstallationKey));
  savedLanguage = registryKey->value(QStringLiteral("LANGUAGE"), QString::fromLatin1(kMissing)).toString();

  if (savedLanguage == QLatin1String(kMissing)) {
    if (reportNotInstalled) reportNotInstalled();
    return;
  }
  isInstalled = true;

  // Qt's checked state only shows the saved choice; it is not a selection.
  // An empty saved name means the game's own default, English.
  if (savedLanguage.isEmpty()) {
    languageButtons[0]->setChecked(true);
  } else {
    for (int i = 0; i < kLanguageCount; ++i) {
      if (savedLanguage == QLatin1String(kLanguages[i].name)) languageButtons[i]->setChecked(true);
    }
  }

  void (MainMenu::*const languageSlots[kLanguageCount])() = {
      &MainMenu::EnglishClicked, &MainMenu::FrenchClicked, &MainMenu::ItalianClicked,
      &MainMenu::GermanClicked, &MainMenu::SpanishClicked,
  };
  for (int i = 0; i < kLanguageCount; ++i) {
    connect(languageButtons[i], &QAbstractButton::clicked, this, languageSlots[i]);
  }
  connect(launchButton, &QAbstractButton::clicked, this, &MainMenu::LaunchClicked);
  connect(closeButton, &QAbstractButton::clicked, this, &MainMenu::CloseClicked);

  auto* languageLayout = new QVBoxLayout;
  for (QRadioButton* button : languageButtons) languageLayout->addWidget(button);
  auto* pictureLayout = new QVBoxLayout;
  pictureLayout->addWidget(boxArt);
  pictureLayout->addLayout(languageLayout);
  auto* mainLayout = new QVBoxLayout;
  mainLayout->addLayout(pictureLayout);
  mainLayout->addWidget(launchButton);
  mainLayout->addWidget(closeButton);
  mainLayout->setSizeConstraint(QLayout::SetFixedSize);

  setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Lanternvale"));
  setWindowIcon(QIcon(picture));
  setLayout(mainLayout);
  show();
}

MainMenu::~MainMenu() = default;

void MainMenu::ShowNotInstalledBox() {
  QMessageBox::warning(nullptr, QStringLiteral("Error"), QStringLiteral("Game installation not found"),
                       QMessageBox::Ok);
}

void MainMenu::EnglishClicked() { selectedLanguage = QString::fromLatin1(kLanguages[0].name); }
void MainMenu::FrenchClicked() { selectedLanguage = QString::fromLatin1(kLanguages[1].name); }
void MainMenu::ItalianClicked() { selectedLanguage = QString::fromLatin1(kLanguages[2].name); }
void MainMenu::GermanClicked() { selectedLanguage = QString::fromLatin1(kLanguages[3].name); }
void MainMenu::SpanishClicked() { selectedLanguage = QString::fromLatin1(kLanguages[4].name); }

void MainMenu::SetLanguageButtonsEnabled(bool enabled) {
  for (QRadioButton* button : languageButtons) button->setEnabled(enabled);
}

void MainMenu::SetLanguage() {
  SetLanguageButtonsEnabled(false);
  auto key = plat::openRegistryKey(QString::fromLatin1(kInstallationKey));

  // This run's pick wins; the saved language (in any case) is the fallback.
  const Language* language = FindLanguage(savedLanguage.toUpper());
  if (const Language* picked = FindLanguage(selectedLanguage)) language = picked;

  const QString code = language ? QString::fromLatin1(language->code) : QString();
  QFile file(QString::fromLatin1(kLanguageFile));
  if (file.open(QIODevice::WriteOnly)) {
    file.write((QStringLiteral("language = '") + code + QStringLiteral("'\r\n")).toLatin1());
    file.close();
  }

  // The registry keeps the language whose code went into the file, so that
  // saving without a click keeps the saved choice instead of clearing it.
  const QString name = language ? QString::fromLatin1(language->name) : QString();
  key->setValue(QStringLiteral("LANGUAGE"), name);
  savedLanguage = name;
  SetLanguageButtonsEnabled(true);
}

void MainMenu::LaunchClicked() {
  SetLanguage();
  auto key = plat::openRegistryKey(QString::fromLatin1(kInstallationKey));
  const QString exe = key->value(QStringLiteral("EXE"), QString::fromLatin1(kMissing)).toString();
  const QString path = key->value(QStringLiteral("PATH"), QString::fromLatin1(kMissing)).toString();

  // The game inherits the current folder, so it starts in its installation.
  QDir::setCurrent(path);
  // The program is started by name alone, so a path with blanks or quotes
  // stays one program and the game gets no arguments.
  QProcess::startDetached(exe, QStringList());
  close();
}

void MainMenu::CloseClicked() {
  SetLanguage();
  close();
}

int RunLauncher(const MainMenu::NotInstalledReport& reportNotInstalled) {
  MainMenu menu(reportNotInstalled);
  if (!menu.installed()) return 1;
  menu.show();
  return QApplication::exec();
}
