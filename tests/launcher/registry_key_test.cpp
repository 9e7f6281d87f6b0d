/*
 * Checks how a registry key maps to an ini file below KW_REGISTRY_ROOT and how values are stored
 * in it. Each test sets the root through ScopedRegistryRoot before it asks for a key, and the
 * guard restores the variable at the end of its scope.
 */
#include "platform/registry/registry_key.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace {

// Sets KW_REGISTRY_ROOT for one test and puts the old value back.
class ScopedRegistryRoot {
 public:
  explicit ScopedRegistryRoot(const QString& root)
      : had(qEnvironmentVariableIsSet("KW_REGISTRY_ROOT")), old(qgetenv("KW_REGISTRY_ROOT")) {
    // A null string unsets the variable, while an empty one sets it to empty. The path cases need
    // both, and both lead to the default root.
    if (root.isNull()) {
      qunsetenv("KW_REGISTRY_ROOT");
    } else {
      qputenv("KW_REGISTRY_ROOT", root.toLocal8Bit());
    }
  }
  ~ScopedRegistryRoot() {
    if (had) {
      qputenv("KW_REGISTRY_ROOT", old);
    } else {
      qunsetenv("KW_REGISTRY_ROOT");
    }
  }

 private:
  // Kept beside old because qgetenv returns an empty array both for an unset variable and for an
  // empty one.
  bool had;
  QByteArray old;
};

TEST(RegistryKey, KeyPathBecomesIniFileBelowTheRoot) {
  struct Case {
    const char* root;  // nullptr: variable unset
    const char* key;
    const char* file;
  };
  // Backslashes become folders and the last part becomes the file name. In the final row the
  // empty, dot and dot-dot parts are dropped, not resolved, which leaves HKEY_LOCAL_MACHINE and C.
  const Case cases[] = {
      {"/r", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Games\\5530192847",
       "/r/HKEY_LOCAL_MACHINE/SOFTWARE/Orvane/Games/5530192847.ini"},
      {nullptr, "HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "/etc/xdg/kw-registry/HKEY_LOCAL_MACHINE/SOFTWARE/A.ini"},
      {"", "HKEY_CURRENT_USER\\B", "/etc/xdg/kw-registry/HKEY_CURRENT_USER/B.ini"},
      // Empty and dot folders cannot lead a key out of the root.
      {"/r", "HKEY_LOCAL_MACHINE\\\\..\\..\\.\\C\\", "/r/HKEY_LOCAL_MACHINE/C.ini"},
  };
  for (const Case& c : cases) {
    ScopedRegistryRoot root(c.root ? QString::fromLatin1(c.root) : QString());
    EXPECT_EQ(plat::registryKeyFile(QString::fromLatin1(c.key)).toStdString(), c.file) << c.key;
  }
}

TEST(RegistryKey, ValuesLiveInTheGeneralSectionAndAbsentOnesReadAsDefault) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ScopedRegistryRoot root(temp.path());
  const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test");
  {
    // The settings object lives in this inner block so that its value is written out before the
    // file is read as plain text.
    auto settings = plat::openRegistryKey(key);
    EXPECT_EQ(settings->value(QStringLiteral("EXE"), QStringLiteral("ERROR")).toString(), QStringLiteral("ERROR"));
    settings->setValue(QStringLiteral("LANGUAGE"), QStringLiteral("GERMAN"));
  }
  QFile file(temp.filePath(QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Test.ini")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("[General]"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("LANGUAGE=GERMAN"))) << text.toStdString();
}

}  // namespace
