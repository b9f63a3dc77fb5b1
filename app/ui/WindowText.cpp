/*
 * Shows the engine's UTF-8 texts in the window's language. Every text to be translated sits in a
 * fixed table marked with QT_TRANSLATE_NOOP, so the translation tools find it and the lookup can
 * match it. A text is translated only when its bytes equal a table entry; otherwise
 * WindowText_engine tries an entry followed by a result code, then a numbered label, and else
 * returns the text unchanged. Band labels are taken apart by a pattern so that only the word for
 * band and the laser group are translated. The progress words are translated once into UTF-8
 * buffers that the object keeps and its ProgressWords points into.
 */
#include "app/ui/WindowText.h"

#include "base/GbkText.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QRegularExpression>

#include <cstring>
#include <iterator>

namespace {

// Every engine text the window shows, as the engine holds it (UTF-8 here).
constexpr const char *kEngineTexts[] = {
    // Captions of the engine's message boxes.
    QT_TRANSLATE_NOOP("EngineText", "Update Tool"),
    QT_TRANSLATE_NOOP("EngineText", "Tips"),
    // The update job's final messages and its progress steps.
    QT_TRANSLATE_NOOP("EngineText", "Update Successfully!"),
    QT_TRANSLATE_NOOP("EngineText", "Open update file failed!"),
    QT_TRANSLATE_NOOP("EngineText", "Can not Find Update File!"),
    QT_TRANSLATE_NOOP("EngineText", "Update Failed!"),
    QT_TRANSLATE_NOOP("EngineText", "Error!The gps data is too large!"),
    QT_TRANSLATE_NOOP("EngineText", "Error!No sound found!"),
    QT_TRANSLATE_NOOP("EngineText", "Error! Please update by local file!"),
    QT_TRANSLATE_NOOP("EngineText", "updating"),
    QT_TRANSLATE_NOOP("EngineText", "Decompressing database…"),
    // The areas the write goes through, named on the progress bar.
    QT_TRANSLATE_NOOP("EngineText", "write voice data"),
    QT_TRANSLATE_NOOP("EngineText", "write radar mute data"),
    QT_TRANSLATE_NOOP("EngineText", "write update tool data"),
    QT_TRANSLATE_NOOP("EngineText", "write oled data"),
    QT_TRANSLATE_NOOP("EngineText", "write gps data"),
    QT_TRANSLATE_NOOP("EngineText", "write program data"),
    QT_TRANSLATE_NOOP("EngineText", "write boot data"),
    QT_TRANSLATE_NOOP("EngineText", "write client data"),
    // The advice below a failure's code.
    QT_TRANSLATE_NOOP("EngineText",
                      "The package does not fit the unit's flash: choose fewer provinces, or use the package made for "
                      "this unit."),
    QT_TRANSLATE_NOOP("EngineText", "The package has no voice data for this unit: use the package made for this unit."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The package lacks the GPS data this unit needs: use the package made for this unit."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit needs screen (oled) data that the package lacks: use the package made for this unit."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit's setting block could not be written: check the cable and power, then update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "No program in the package fits the unit's board: use the package made for this unit."),
    QT_TRANSLATE_NOOP("EngineText", "The package has no boot image for the unit: use the package made for this unit."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its boot image was written: connect it "
                      "and update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its program was written: connect it and "
                      "update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its voice data was written: connect it "
                      "and update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its radar-mute data was written: connect "
                      "it and update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its update tool or screen data was "
                      "written: connect it and update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its GPS data was written: connect it and "
                      "update again."),
    QT_TRANSLATE_NOOP("EngineText",
                      "The unit was disconnected or stopped answering while its client block was written: connect it "
                      "and update again."),
    // The service commands.
    QT_TRANSLATE_NOOP("EngineText", "   No hardware connected!"),
    QT_TRANSLATE_NOOP("EngineText", "Write Ok!"),
    QT_TRANSLATE_NOOP("EngineText", "Write Error!"),
    QT_TRANSLATE_NOOP("EngineText", "Load "),
    QT_TRANSLATE_NOOP("EngineText", "out memory！"),
    QT_TRANSLATE_NOOP("EngineText", "read fail！"),
    QT_TRANSLATE_NOOP("EngineText", "open file fail！"),
    // The Setting button's command and the settings' checks.
    QT_TRANSLATE_NOOP("EngineText", "Please start the machine to initialization parameter!!!!!"),
    QT_TRANSLATE_NOOP("EngineText", "Please upgrade the current update tool!"),
    QT_TRANSLATE_NOOP("EngineText",
                      "Can not identify the radar type,will use the default configuration, are you sure continue?"),
    QT_TRANSLATE_NOOP("EngineText", "Configuration success!"),
    QT_TRANSLATE_NOOP("EngineText", "Configuration failed!\nThe settings record was not written to the unit."),
    QT_TRANSLATE_NOOP("EngineText", "Configuration failed!\nThe main setting block was not written to the unit."),
    QT_TRANSLATE_NOOP("EngineText", "Configuration failed!\nThe unit's information could not be read again."),
    QT_TRANSLATE_NOOP("EngineText", "APN设置出错！"),
    QT_TRANSLATE_NOOP("EngineText", "用户名出错！"),
    QT_TRANSLATE_NOOP("EngineText", "密码出错！"),
    QT_TRANSLATE_NOOP("EngineText", "服务器出错！"),
    QT_TRANSLATE_NOOP("EngineText", "端口出错！"),
    QT_TRANSLATE_NOOP("EngineText", "Others"),
    // The version check's status line.
    QT_TRANSLATE_NOOP("EngineText", "Searching the database version now,please wait…"),
    QT_TRANSLATE_NOOP("EngineText", "Access database failed,please updated by local file!"),
};

// The laser's group of radar bands.
constexpr char kLaserGroup[] = QT_TRANSLATE_NOOP("EngineText", "Laser");

// Engine labels followed by a number.
constexpr const char *kNumberedLabels[] = {
    QT_TRANSLATE_NOOP("EngineText", "Internet vesion:"),
};

// Qt returns the source text itself when no translation is installed or the entry has none, so an
// untranslated window shows the engine's own words.
QString translated(const char *listed) {
    return QCoreApplication::translate(kEngineTextContext, listed);
}

// The listed text that equals text, or null.
const char *listed(const QByteArray &text) {
    // A linear scan with exact byte comparison: a text that differs by a blank or by case is not
    // listed.
    for (const char *known : kEngineTexts) {
        if (text == known) {
            // The table's own pointer is returned, not the caller's bytes, so it stays valid after
            // the caller's QByteArray is gone and can be passed to translate.
            return known;
        }
    }
    return nullptr;
}

}  // namespace

bool WindowText_isListed(const std::string &utf8) {
    return listed(QByteArray::fromStdString(utf8)) != nullptr;
}

// Each case is tried in turn: an exact entry first, then an entry with a code, then a numbered
// label, so a listed text is never split by the later patterns.
QString WindowText_engine(const std::string &utf8) {
    const QByteArray text = QByteArray::fromStdString(utf8);
    if (const char *known = listed(text)) {
        return translated(known);
    }
    // An empty text matches no entry; it gives a null QString without reaching the patterns.
    if (text.isEmpty()) {
        return QString();
    }
    // The update job's failure: its text, two blanks and the code.
    const QRegularExpression coded(QStringLiteral("^(.*\\S)(  -?[0-9]+)$"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QString shown = QString::fromUtf8(text);
    const QRegularExpressionMatch code = coded.match(shown);
    // For "Update Failed!  -4", capture 1 is "Update Failed!" and capture 2 is "  -4". Because
    // capture 1 must end on a non-blank, a text with three blanks before the code does not match.
    // Matching everything with the dot lets multi-line entries such as the configuration failures
    // take a code as well.
    if (code.hasMatch()) {
        if (const char *known = listed(code.captured(1).toUtf8())) {
            return translated(known) + code.captured(2);
        }
    }
    // For "Internet vesion:17", the part after the label, "17", parses as a number, so the result
    // is the translated label followed by "17". An empty or non-numeric rest falls through and is
    // returned as it stands.
    for (const char *label : kNumberedLabels) {
        const size_t length = std::strlen(label);
        if (text.startsWith(label)) {
            bool number = false;
            text.mid(qsizetype(length)).toLongLong(&number);
            if (number) {
                return translated(label) + QString::fromUtf8(text.mid(qsizetype(length)));
            }
        }
    }
    // Any unlisted text, including one from a package, unit or server, is decoded and shown
    // unchanged.
    return shown;
}

// The GBK bytes become UTF-8 first, so they go through the same lookup as any other engine text.
QString WindowText_engineGbk(const char *gbk) {
    return WindowText_engine(GbkText_shown(gbk));
}

QString WindowText_band(const std::string &utf8) {
    // The band's name (its group's letters and its number in the group), the word, and the range in GHz when
    // there is one.
    const QRegularExpression band(QStringLiteral("^([A-Za-z]+)([0-9]*) Band(\\([0-9.~]+\\))?$"));
    const QString shown = QString::fromStdString(utf8);
    // For "Ka2 Band(34.200~34.600)", the captures are "Ka", "2" and "(34.200~34.600)". For "X
    // Band", captures 2 and 3 are empty.
    const QRegularExpressionMatch match = band.match(shown);
    // Labels outside the pattern, such as a lowercase "band" or a missing blank, are returned as
    // they stand.
    if (!match.hasMatch()) {
        return shown;
    }
    // The groups are named by their letters (X, Ku, K, Ka, MTR...), except the laser, which is a word.
    QString group = match.captured(1);
    // Only the laser's word is translated; group letters such as Ku or MTR stay the same in every
    // language.
    if (group == QLatin1String(kLaserGroup)) {
        group = translated(kLaserGroup);
    }
    //: A radar band's label: %1 its name (X, Ku2, Ka1, Laser, MTR...), %2 its range in GHz or nothing.
    return QCoreApplication::translate("EngineText", "%1 Band%2").arg(group + match.captured(2), match.captured(3));
}

// words_ starts from kProgressWords and is replaced below, once texts_ holds the translations.
WindowProgressWords::WindowProgressWords() : words_(kProgressWords) {
    // The order of these sources must match the order of ProgressWords' members, because they are
    // assigned by position below.
    const char *const sources[] = {
        QT_TRANSLATE_NOOP("ProgressText", "Updated percent"), QT_TRANSLATE_NOOP("ProgressText", "Speed"),
        QT_TRANSLATE_NOOP("ProgressText", "Remaining time"),  QT_TRANSLATE_NOOP("ProgressText", "Hour"),
        QT_TRANSLATE_NOOP("ProgressText", "Minute"),          QT_TRANSLATE_NOOP("ProgressText", "Second"),
        QT_TRANSLATE_NOOP("ProgressText", "Updated"),         QT_TRANSLATE_NOOP("ProgressText", "Time"),
    };
    for (size_t i = 0; i < std::size(sources); ++i) {
        texts_[i] = QCoreApplication::translate("ProgressText", sources[i]).toUtf8();
    }
    // Each word points into this object's own texts_, which is why the words last only as long as
    // the object.
    words_ = ProgressWords{texts_[0].constData(), texts_[1].constData(), texts_[2].constData(), texts_[3].constData(),
                           texts_[4].constData(), texts_[5].constData(), texts_[6].constData(), texts_[7].constData()};
}

void WindowText_setButton(QPushButton *button, const QString &text, QChar key) {
    // "Open" with key 'O' becomes "&Open", with the O underlined. A translation that does not
    // start with O is set as it is, and Alt+O is added as a separate shortcut.
    if (text.startsWith(key, Qt::CaseInsensitive)) {
        button->setText(QLatin1Char('&') + text);
    } else {
        button->setText(text);
        button->setShortcut(QKeySequence(QStringLiteral("Alt+") + key));
    }
}
