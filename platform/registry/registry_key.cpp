#include "platform/registry/registry_key.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace plat {

QString registryRoot() {
  const QString fromEnvironment = qEnvironmentVariable("KW_REGISTRY_ROOT");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QStringLiteral("/etc/xdg/kw-registry");
}

QString registryKeyFile(const QString& keyPath) {
  // Empty parts (a doubled or trailing "\") are dropped so that a key can
  // never climb out of the root through an empty or "." folder name; ".."
  // is dropped for the same reason.
  QStringList parts;
  for (const QString& part : keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".") || part == QLatin1String("..")) continue;
    parts << part;
  }
  return QDir(registryRoot()).filePath(parts.join(QLatin1Char('/')) + QStringLiteral(".ini"));
}

std::unique_ptr<QSettings> openRegistryKey(const QString& keyPath) {
  return std::make_unique<QSettings>(registryKeyFile(keyPath), QSettings::IniFormat);
}

}  // namespace plat
