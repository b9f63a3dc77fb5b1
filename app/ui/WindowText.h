// The engine's texts in the window's language. The engine (job/, settings/, online/) takes no Qt and keeps its
// texts as the command line prints them; the window shows each one here, translated in the context
// "EngineText" of the window's translation files. Only the engine texts listed here are looked up: what a
// package, a unit or a server supplied is never taken for one of them. Any thread: the installed translations
// are only read (install and remove them while no other thread shows a text, as WindowLanguage does at start).
#pragma once

#include "job/ProgressText.h"

#include <QByteArray>
#include <QString>

#include <string>

class QPushButton;

// The context of the engine's texts in the translation files.
inline constexpr char kEngineTextContext[] = "EngineText";

// The engine text utf8 as the window shows it: the translation of a listed text; of a listed text followed by
// a result code ("Update Failed!  -4") or a listed label followed by a number ("Internet vesion:20240601"),
// the translation with the code or number kept as it stands; any other text as it stands.
QString WindowText_engine(const std::string &utf8);

// The same for an engine text held as GBK bytes (NUL-terminated; null gives ""), converted to UTF-8 first.
QString WindowText_engineGbk(const char *gbk);

// True when utf8 is one of the listed engine texts (without a code or number).
bool WindowText_isListed(const std::string &utf8);

// A band label of the settings ("X Band", "Ka2 Band(34.200~34.600)") in the window's language: the band's
// name and its range stay, the word for band is translated; any other label as it stands.
QString WindowText_band(const std::string &utf8);

// The words of the progress texts (job/ProgressText.h) in the window's language, as UTF-8, held as long as the
// object lives. Any thread, as above.
class WindowProgressWords {
public:
    WindowProgressWords();
    // The words, valid while this object lives.
    const ProgressWords &words() const { return words_; }

private:
    QByteArray texts_[8];
    ProgressWords words_;
};

// Puts text (a button's text in the window's language) on button with the Alt key of its source text's first
// letter (Alt+O for "Open") in every language: underlined where the text starts with that letter, otherwise a
// shortcut the tooltip names.
void WindowText_setButton(QPushButton *button, const QString &text, QChar key);
