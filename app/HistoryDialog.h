// The history of jobs in the window: the right-click menu's "History" shows the jobs recorded on units, newest
// first, in a table, and exports them as CSV for a spreadsheet.
#pragma once

#include "history/JobHistory.h"
#include "job/Prompt.h"

#include <QCoreApplication>
#include <QDialog>

#include <string>
#include <vector>

class QTableWidget;

// Title of the dialog.
inline constexpr char kHistoryCaption[] = QT_TRANSLATE_NOOP("CHistoryDialog", "History");
// File dialog of the export.
inline constexpr char kHistoryCsvFilter[] = QT_TRANSLATE_NOOP("CHistoryDialog",
                                                              "csv File(*.csv)|*.csv|All File(*.*)|*.*||");
inline constexpr char kHistoryCsvExtension[] = "csv";
// Most jobs the dialog shows (the newest); history --csv gives them all.
inline constexpr int64_t kHistoryDialogRows = 5000;

class CHistoryDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(CHistoryDialog)

public:
    // parent: the main window (may be null). prompt: the export's file dialog and message boxes (not owned, must
    // outlive the dialog). jobs: the rows, newest first, shown with their texts as the history holds them (escaped).
    CHistoryDialog(QWidget *parent, Prompt *prompt, std::vector<HistoryJob> jobs);

    // Asks for a file and writes the jobs into it as CSV, whole or not at all (the file beside it is renamed over
    // it); a failure is said in a message box.
    void ExportCsv();

private:
    Prompt *prompt_;
    std::vector<HistoryJob> jobs_;
    QTableWidget *table_;
};

// Reads the newest jobs of the history at path into *jobs; false with *problem saying why it cannot be read.
bool HistoryDialog_read(const std::string &path, std::vector<HistoryJob> *jobs, std::string *problem);
