#include "app/ui/WindowLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace {

// Where the build puts the window's translations, and their file name before the language.
constexpr char kTranslationFolder[] = ":/i18n";
constexpr char kTranslationName[] = "torvane";
constexpr char kFallbackLanguage[] = "en";

// The C and POSIX locales ask for the program's own texts, whatever LANGUAGE says.
bool isSourceLocale(const QLocale &locale) {
    return locale.language() == QLocale::C || locale.name() == QLatin1String("C") ||
           locale.name() == QLatin1String("POSIX");
}

}  // namespace

WindowLanguage::WindowLanguage(const QLocale &locale) {
    if (isSourceLocale(locale)) {
        return;
    }
    const QString folder = QString::fromLatin1(kTranslationFolder);
    const QString name = QString::fromLatin1(kTranslationName);
    if (!own_.load(locale, name, QStringLiteral("_"), folder) &&
        !own_.load(name + QLatin1Char('_') + QString::fromLatin1(kFallbackLanguage), folder)) {
        return;
    }
    QCoreApplication::installTranslator(&own_);
    language_ = own_.language();
    // Qt's own texts (standard buttons, the file dialog) in the same language, where the system has them.
    if (qt_.load(QLocale(language_), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qt_);
    }
}

WindowLanguage::~WindowLanguage() {
    QCoreApplication::removeTranslator(&qt_);
    QCoreApplication::removeTranslator(&own_);
}
