// Registry keys of the launcher, kept as INI files.
//
// A key path such as "HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Games\5530192847"
// names the file <root>/HKEY_LOCAL_MACHINE/SOFTWARE/Orvane/Games/5530192847.ini,
// each "\" a folder. The key's values sit in the file's [General] section,
// written and read by QSettings in IniFormat. The root is the folder named by
// the environment variable KW_REGISTRY_ROOT when it is set and not empty, else
// the per-machine folder /etc/xdg/kw-registry.
//
// openRegistryKey hands out a QSettings that the caller owns. Like a native
// registry handle it never fails to open: a missing key reads as absent values
// and a value read falls back to its default; write failures surface only
// through QSettings::status(). Call from the thread that owns the QSettings.
#pragma once

#include <memory>

class QSettings;
class QString;

namespace plat {

QString registryRoot();
QString registryKeyFile(const QString& keyPath);
std::unique_ptr<QSettings> openRegistryKey(const QString& keyPath);

}  // namespace plat
