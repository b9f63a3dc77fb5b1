#include "app/HistoryDialog.h"

#include "base/FileBeside.h"
#include "history/HistoryFormat.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The columns the table shows, by the history's field names, with their headers.
struct Column {
    const char *field;
    const char *header;
};
constexpr Column kColumns[] = {
    {"started", "Started (UTC)"},
    {"outcome", "Outcome"},
    {"kind", "Job"},
    {"unitSerial", "Serial"},
    {"unitPath", "Unit"},
    {"board", "Board"},
    {"programBefore", "Program before"},
    {"programAfter", "Program after"},
    {"gpsAfter", "GPS date after"},
    {"packagePath", "Package"},
    {"provinces", "Provinces"},
    {"message", "Message"},
    {"advice", "Advice"},
    {"verifyResult", "Verify"},
    {"durationMs", "Duration (ms)"},
};

QString cellText(const HistoryField &field) {
    if (field.null) {
        return QString();
    }
    return field.number ? QString::number(field.count) : QString::fromStdString(field.text);
}

}  // namespace

CHistoryDialog::CHistoryDialog(QWidget *parent, Prompt *prompt, std::vector<HistoryJob> jobs)
    : QDialog(parent), prompt_(prompt), jobs_(std::move(jobs)) {
    setWindowTitle(QString::fromLatin1(kHistoryCaption));
    setObjectName(QStringLiteral("historyDialog"));
    resize(900, 420);
    table_ = new QTableWidget(int(jobs_.size()), int(std::size(kColumns)), this);
    table_->setObjectName(QStringLiteral("historyTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    QStringList headers;
    for (const Column &column : kColumns) {
        headers << QString::fromLatin1(column.header);
    }
    table_->setHorizontalHeaderLabels(headers);
    for (size_t row = 0; row < jobs_.size(); ++row) {
        const std::vector<HistoryField> fields = HistoryFormat_fields(jobs_[row]);
        for (size_t col = 0; col < std::size(kColumns); ++col) {
            for (const HistoryField &field : fields) {
                if (std::string(field.name) == kColumns[col].field) {
                    table_->setItem(int(row), int(col), new QTableWidgetItem(cellText(field)));
                }
            }
        }
    }
    table_->resizeColumnsToContents();

    auto *exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("historyExport"));
    connect(exportButton, &QPushButton::clicked, this, &CHistoryDialog::ExportCsv);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("historyClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
}

void CHistoryDialog::ExportCsv() {
    const std::string path = prompt_->SaveFile(PromptFileRequest{kHistoryCsvFilter, kHistoryCsvExtension});
    if (path.empty()) {
        return;
    }
    const std::string csv = HistoryFormat_csv(jobs_);
    std::string error;
    if (!FileBeside_replace(path, reinterpret_cast<const uint8_t *>(csv.data()), csv.size(), &error)) {
        prompt_->MessageBox("The history could not be written: " + error, "", PROMPT_ICON_ERROR, PROMPT_BUTTONS_OK);
    }
}

bool HistoryDialog_read(const std::string &path, std::vector<HistoryJob> *jobs, std::string *problem) {
    JobHistory history;
    HistoryFilter filter;
    filter.limit = kHistoryDialogRows;
    std::string warning;
    const bool read = JobHistory_open(path, &history, &warning) && JobHistory_list(&history, filter, jobs, &warning);
    JobHistory_close(&history);
    *problem = read ? std::string() : warning;
    return read;
}
