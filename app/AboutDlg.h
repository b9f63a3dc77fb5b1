// The about box: the tool's icon, its name with the version label, and what it is for.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

// Fixed texts of the about box, the source texts of their translations.
inline constexpr char kAboutCaption[] = QT_TRANSLATE_NOOP("CAboutDlg", "About Update Tool");
inline constexpr char kAboutSecondLine[] = QT_TRANSLATE_NOOP("CAboutDlg",
                                                             "Updates and configures the K27 GPS radar unit over USB");
