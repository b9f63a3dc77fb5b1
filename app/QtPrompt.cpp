/*
 * Implements the Prompt's message boxes and file dialogs with Qt widgets parented to owner_. File
 * filters arrive in the tool's pipe-separated form, and QtPrompt_filter turns them into Qt's
 * name-filter string before either file dialog uses them.
 */
#include "app/QtPrompt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

std::string QtPrompt_filter(const std::string &filter)
{
    // The parts come in label and pattern pairs. For example, "csv File(*.csv)|*.csv|All
    // File(*.*)|*.*||" becomes "csv File(*.csv) (*.csv);;All File(*.*) (*.*)". An empty part ends
    // the list, as the trailing "||" does, and an unpaired last part is dropped.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() || parts[i + 1].isEmpty()) {
            break;
        }
        QString patterns = parts[i + 1];
        // The tool's form separates several patterns with ';', while Qt's form separates them with
        // spaces.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;")).toStdString();
}

PromptAnswer QtPrompt::MessageBox(const std::string &text, const std::string &caption, PromptIcon icon,
                                  PromptButtons buttons)
{
    QMessageBox box(owner_);
    box.setWindowTitle(QString::fromStdString(caption.empty() ? PROMPT_DEFAULT_CAPTION : caption));
    box.setText(QString::fromStdString(text));
    switch (icon) {
    case PROMPT_ICON_ERROR: box.setIcon(QMessageBox::Critical); break;
    case PROMPT_ICON_INFORMATION: box.setIcon(QMessageBox::Information); break;
    case PROMPT_ICON_QUESTION: box.setIcon(QMessageBox::Question); break;
    case PROMPT_ICON_WARNING: box.setIcon(QMessageBox::Warning); break;
    case PROMPT_ICON_NONE: box.setIcon(QMessageBox::NoIcon); break;
    }
    // The two Yes/No kinds differ only in their default button; Escape or closing the box gives
    // No.
    if (buttons == PROMPT_BUTTONS_YES_NO || buttons == PROMPT_BUTTONS_YES_NO_DEFAULT_NO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(buttons == PROMPT_BUTTONS_YES_NO ? QMessageBox::Yes : QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? PROMPT_ANSWER_YES : PROMPT_ANSWER_NO;
    }
    // Every other button kind shows only OK and always answers OK.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return PROMPT_ANSWER_OK;
}

std::string QtPrompt::OpenFile(const PromptFileRequest &request)
{
    // A cancelled dialog gives an empty path, so "" means nothing was chosen.
    const QString path = QFileDialog::getOpenFileName(owner_, QString(), QString(),
                                                      QString::fromStdString(QtPrompt_filter(request.filter)));
    return path.toStdString();
}

std::string QtPrompt::SaveFile(const PromptFileRequest &request)
{
    // A typed name without an extension gets the default one, as the tool's file dialogs always did. The
    // dialog adds it itself, so that its overwrite question names the file that will be written; Qt's own
    // dialog is used because a desktop's dialog may ask about the name as typed.
    QFileDialog dialog(owner_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromStdString(QtPrompt_filter(request.filter)));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // Cancelling, or accepting with no file selected, returns "".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return "";
    }
    return dialog.selectedFiles().first().toStdString();
}
