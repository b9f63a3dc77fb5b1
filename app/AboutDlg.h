// The about box: the tool's icon, its name with the version label, and what it is for.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

// Fixed texts of the about box (ASCII).
inline constexpr char kAboutCaption[] = "About Update Tool";
inline constexpr char kAboutSecondLine[] = "Updates and configures the K27 GPS radar unit over USB";
