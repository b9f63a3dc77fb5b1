/*
 * Keeps the last package folder under one key of an INI file in the user's config folder and reads
 * it back. PackageMemory_folder returns the stored value only after checking that it still names a
 * usable folder. PackageMemory_remember stores the absolute folder of a package path and reports
 * whether the file was written.
 */
#include "app/PackageMemory.h"

#include "platform/TempFolder.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

namespace {

// The tool's path buffers hold 1023 characters; a longer value cannot be a folder the tool wrote.
constexpr size_t kFolderLimit = 1023;
constexpr const char *kFolderKey = "window/packageFolder";

}  // namespace

std::string PackageMemory_file() {
    const std::string config = Platform_userFolder("XDG_CONFIG_HOME", ".config");
    return config.empty() ? std::string() : config + "/torvane/torvane.conf";
}

std::string PackageMemory_folder() {
    const std::string file = PackageMemory_file();
    if (file.empty()) {
        return "";
    }
    const QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    const QVariant value = settings.value(QLatin1String(kFolderKey));
    // A missing key, a value that is not a string, or a file that QSettings cannot read all give
    // "".
    if (settings.status() != QSettings::NoError || value.typeId() != QMetaType::QString) {
        return "";
    }
    const QString folder = value.toString();
    const std::string bytes = folder.toStdString();
    // The checks run on the UTF-8 bytes: a relative path, an embedded NUL, more than 1023 bytes,
    // or a folder that is gone all give "".
    if (bytes.empty() || bytes.size() > kFolderLimit || bytes[0] != '/' || bytes.find('\0') != std::string::npos ||
        !QFileInfo(folder).isDir()) {
        return "";
    }
    return bytes;
}

bool PackageMemory_remember(const std::string &packagePath) {
    const std::string file = PackageMemory_file();
    if (file.empty() || packagePath.empty()) {
        return false;
    }
    const QString folder = QFileInfo(QString::fromStdString(packagePath)).absolutePath();
    if (folder.toStdString().size() > kFolderLimit) {
        return false;
    }
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    settings.setValue(QLatin1String(kFolderKey), folder);
    // sync writes the file now, so the status reflects this write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
