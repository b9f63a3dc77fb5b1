// The window's language: the tool's own translation (embedded in the window library under :/i18n, one file per
// language, "torvane_<language>.qm") and Qt's own for its standard buttons and dialogs, picked by a locale.
// GUI thread only; the QCoreApplication must exist.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

class WindowLanguage {
public:
    // Installs the translations locale picks: the first of its languages (QLocale::uiLanguages, from LANGUAGE,
    // LC_ALL, LC_MESSAGES and LANG as Qt reads them) that the tool has, English for any other; the C and
    // POSIX locales install nothing, so the source texts are shown. Qt's own translation of that language is
    // installed too when the system has it. Removed again when the object goes.
    explicit WindowLanguage(const QLocale &locale);
    ~WindowLanguage();
    WindowLanguage(const WindowLanguage &) = delete;
    WindowLanguage &operator=(const WindowLanguage &) = delete;

    // The language installed: "zh_CN", "en", or "" for the source texts.
    QString language() const { return language_; }

private:
    QTranslator own_;
    QTranslator qt_;
    QString language_;
};
