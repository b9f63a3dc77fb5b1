/*
 * Shows recorded jobs in a read-only table and exports them as CSV. The constructor asks
 * HistoryFormat_fields for each job's named fields and puts each one under the kColumns entry
 * whose field name matches it. A field with no column is not shown, and a column that no field
 * matches stays empty. ExportCsv writes HistoryFormat_csv of the same jobs to a path the prompt
 * asks for. HistoryDialog_read opens the history, lists at most kHistoryDialogRows jobs, and
 * closes it again.
 */
#include "app/HistoryDialog.h"

#include "base/FileBeside.h"
#include "history/HistoryFormat.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The columns the table shows, by the history's field names, with their headers.
struct Column {
    const char *field;
    const char *header;
};
// This order is the table's column order. The headers are only marked here and are translated in
// the constructor under the CHistoryDialog context.
constexpr Column kColumns[] = {
    {"started", QT_TRANSLATE_NOOP("CHistoryDialog", "Started (UTC)")},
    {"outcome", QT_TRANSLATE_NOOP("CHistoryDialog", "Outcome")},
    {"kind", QT_TRANSLATE_NOOP("CHistoryDialog", "Job")},
    {"unitSerial", QT_TRANSLATE_NOOP("CHistoryDialog", "Serial")},
    {"unitPath", QT_TRANSLATE_NOOP("CHistoryDialog", "Unit")},
    {"board", QT_TRANSLATE_NOOP("CHistoryDialog", "Board")},
    {"programBefore", QT_TRANSLATE_NOOP("CHistoryDialog", "Program before")},
    {"programAfter", QT_TRANSLATE_NOOP("CHistoryDialog", "Program after")},
    {"gpsAfter", QT_TRANSLATE_NOOP("CHistoryDialog", "GPS date after")},
    {"packagePath", QT_TRANSLATE_NOOP("CHistoryDialog", "Package")},
    {"provinces", QT_TRANSLATE_NOOP("CHistoryDialog", "Provinces")},
    {"message", QT_TRANSLATE_NOOP("CHistoryDialog", "Message")},
    {"advice", QT_TRANSLATE_NOOP("CHistoryDialog", "Advice")},
    {"verifyResult", QT_TRANSLATE_NOOP("CHistoryDialog", "Verify")},
    {"durationMs", QT_TRANSLATE_NOOP("CHistoryDialog", "Duration (ms)")},
};

// A null field shows as an empty cell; a numeric field shows its count in decimal, and any other
// field shows its text as stored.
QString cellText(const HistoryField &field) {
    if (field.null) {
        return QString();
    }
    return field.number ? QString::number(field.count) : QString::fromStdString(field.text);
}

}  // namespace

CHistoryDialog::CHistoryDialog(QWidget *parent, Prompt *prompt, std::vector<HistoryJob> jobs)
    : QDialog(parent), prompt_(prompt), jobs_(std::move(jobs)) {
    setWindowTitle(tr(kHistoryCaption));
    setObjectName(QStringLiteral("historyDialog"));
    resize(900, 420);
    // Makes one row per job and one column per kColumns entry up front, so setItem can fill any
    // cell.
    table_ = new QTableWidget(int(jobs_.size()), int(std::size(kColumns)), this);
    table_->setObjectName(QStringLiteral("historyTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    QStringList headers;
    for (const Column &column : kColumns) {
        headers << tr(column.header);
    }
    table_->setHorizontalHeaderLabels(headers);
    for (size_t row = 0; row < jobs_.size(); ++row) {
        const std::vector<HistoryField> fields = HistoryFormat_fields(jobs_[row]);
        for (size_t col = 0; col < std::size(kColumns); ++col) {
            // Fields are matched against the column by name; if two fields shared a name, the
            // later item would replace the earlier one in the cell.
            for (const HistoryField &field : fields) {
                if (std::string(field.name) == kColumns[col].field) {
                    table_->setItem(int(row), int(col), new QTableWidgetItem(cellText(field)));
                }
            }
        }
    }
    table_->resizeColumnsToContents();

    auto *exportButton = new QPushButton(tr("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("historyExport"));
    connect(exportButton, &QPushButton::clicked, this, &CHistoryDialog::ExportCsv);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("historyClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A button is at least as wide as its text with the style's margins, in every language.
    for (QPushButton *button : {exportButton, close}) {
        // The margins are the button margin plus the frame width, on both sides. The larger of the
        // style's size hint and the text width plus margins becomes the minimum, so a longer
        // translation is not cut off.
        const int margins = 2 * (style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                 style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        button->setMinimumWidth(
            std::max(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()) + margins));
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
}

void CHistoryDialog::ExportCsv() {
    const std::string path = prompt_->SaveFile(
        PromptFileRequest{tr(kHistoryCsvFilter).toStdString(), kHistoryCsvExtension});
    // An empty path means no file was chosen, so nothing is written.
    if (path.empty()) {
        return;
    }
    const std::string csv = HistoryFormat_csv(jobs_);
    std::string error;
    // The CSV is handed over as raw bytes, and the file is replaced whole; on failure, the error
    // text it reports is shown in an error box.
    if (!FileBeside_replace(path, reinterpret_cast<const uint8_t *>(csv.data()), csv.size(), &error)) {
        prompt_->MessageBox(tr("The history could not be written: %1").arg(QString::fromStdString(error)).toStdString(),
                            "", PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
    }
}

bool HistoryDialog_read(const std::string &path, std::vector<HistoryJob> *jobs, std::string *problem) {
    JobHistory history;
    HistoryFilter filter;
    filter.limit = kHistoryDialogRows;
    std::string warning;
    // The listing runs only when the open succeeded. The history is closed either way, and a
    // warning left by a successful read is dropped.
    const bool read = JobHistory_open(path, &history, &warning) && JobHistory_list(&history, filter, jobs, &warning);
    JobHistory_close(&history);
    *problem = read ? std::string() : warning;
    return read;
}
