#include "app/ui/QtPrompt.h"

#include "app/ui/DialogUnits.h"
#include "app/ui/WindowText.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QString>

std::string QtPrompt_filter(const std::string &filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() || parts[i + 1].isEmpty()) {
            break;
        }
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString bracketed = QLatin1Char('(') + patterns + QLatin1Char(')');
        entries << (parts[i].endsWith(bracketed) ? parts[i] : parts[i] + QLatin1Char(' ') + bracketed);
    }
    return entries.join(QStringLiteral(";;")).toStdString();
}

namespace {

// 是, 否 and 确定: the answers of a box that speaks Chinese.
const QString kChineseYes = QStringLiteral("\u662f");
const QString kChineseNo = QStringLiteral("\u5426");
const QString kChineseOk = QStringLiteral("\u786e\u5b9a");

bool isChinese(const QString &text) {
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The box sizes itself to its text; an empty row as wide as the caption needs keeps the window manager from
// cutting the caption short. Added last: the box lays itself out anew when its icon or buttons change.
static void widenForCaption(QMessageBox &box, const std::string &caption) {
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        grid->addItem(new QSpacerItem(QtPrompt::CaptionWidth(caption), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

int QtPrompt::CaptionWidth(const std::string &caption) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    // The title bar's window icon and its three buttons, each about a line high with some padding.
    return metrics.horizontalAdvance(QString::fromStdString(caption)) + 6 * metrics.height();
}

PromptAnswer QtPrompt::MessageBox(const std::string &text, const std::string &caption, PromptIcon icon,
                                  PromptButtons buttons) {
    QMessageBox box(owner_);
    // Known while it is open, so that a question that no longer holds can be closed.
    open_.push_back(&box);
    struct Forget {
        std::vector<QMessageBox *> *open;
        ~Forget() { open->pop_back(); }
    } forget{&open_};
    const std::string title = caption.empty() ? WindowText_engine(PROMPT_DEFAULT_CAPTION).toStdString() : caption;
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(text));
    switch (icon) {
    case PROMPT_ICON_ERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case PROMPT_ICON_INFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    case PROMPT_ICON_QUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case PROMPT_ICON_WARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case PROMPT_ICON_NONE:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (buttons == PROMPT_BUTTONS_YES_NO || buttons == PROMPT_BUTTONS_YES_NO_DEFAULT_NO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(buttons == PROMPT_BUTTONS_YES_NO ? QMessageBox::Yes : QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (isChinese(box.text())) {
            box.button(QMessageBox::Yes)->setText(kChineseYes);
            box.button(QMessageBox::No)->setText(kChineseNo);
        }
        widenForCaption(box, title);
        return box.exec() == QMessageBox::Yes ? PROMPT_ANSWER_YES : PROMPT_ANSWER_NO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    if (isChinese(box.text())) {
        box.button(QMessageBox::Ok)->setText(kChineseOk);
    }
    widenForCaption(box, title);
    box.exec();
    return PROMPT_ANSWER_OK;
}

void QtPrompt::DismissMessageBox() {
    if (!open_.empty()) {
        open_.back()->done(QMessageBox::No);
    }
}

// A file dialog no larger than the room on its owner's screen, so that its buttons stay in view on a small
// screen; Qt's own dialog, whose size the tool controls.
static void fitFileDialog(QFileDialog &dialog, const QWidget *owner) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QSize room = DialogUnits_availableSize(owner);
    dialog.setMinimumSize(dialog.minimumSizeHint().boundedTo(room));
    dialog.resize(dialog.sizeHint().boundedTo(room));
}

std::string QtPrompt::OpenFile(const PromptFileRequest &request) {
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromStdString(QtPrompt_filter(request.filter)));
    if (!request.folder.empty()) {
        dialog.setDirectory(QString::fromStdString(request.folder));
    }
    fitFileDialog(dialog, owner_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return "";
    }
    return dialog.selectedFiles().first().toStdString();
}

std::string QtPrompt::SaveFile(const PromptFileRequest &request) {
    // A typed name without an extension gets the default one, as the tool's file dialogs always did. The
    // dialog adds it itself, so that its overwrite question names the file that will be written; Qt's own
    // dialog is used because a desktop's dialog may ask about the name as typed.
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromStdString(QtPrompt_filter(request.filter)));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.folder.empty()) {
        dialog.setDirectory(QString::fromStdString(request.folder));
    }
    fitFileDialog(dialog, owner_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return "";
    }
    return dialog.selectedFiles().first().toStdString();
}
