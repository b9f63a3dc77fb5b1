#include "app/AboutDlg.h"

#include "TorvaneConfig.h"
#include "app/AppIdentity.h"
#include "app/TorvaneDlg.h"
#include "app/ui/DialogUnits.h"
#include "app/ui/WindowText.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// The two lines reach to just before the OK button, so that they hold the texts of every language.
constexpr int kAboutLineWidth = 134;

}  // namespace

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
    setWindowTitle(tr(kAboutCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The classic about box: 235 x 55 dialog units, the icon on the left, two lines and OK on the right.
    const DialogUnits units = DialogUnits_ofFont(font());
    setFixedSize(DialogUnits_size(units, 235, 55));

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QRect iconRect = DialogUnits_rect(units, 11, 17, 20, 20);
    icon->setGeometry(iconRect);
    icon->setPixmap(QIcon(QStringLiteral(":/torvane/icons/app.png")).pixmap(iconRect.size()));

    auto *first = new QLabel(this);
    first->setObjectName(QStringLiteral("aboutFirstLine"));
    first->setGeometry(DialogUnits_rect(units, 40, 10, kAboutLineWidth, 8));
    first->setText(WindowText_engine(kDlgTitle) + QLatin1Char(' ') +
                   QString::fromStdString(AppIdentity_versionLabel()) + QStringLiteral(" (") +
                   QString::fromLatin1(TorvaneConfig::kToolVersion) + QLatin1Char(')'));

    auto *second = new QLabel(this);
    second->setObjectName(QStringLiteral("aboutSecondLine"));
    second->setGeometry(DialogUnits_rect(units, 40, 25, kAboutLineWidth, 20));
    second->setWordWrap(true);
    second->setText(tr(kAboutSecondLine));

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(DialogUnits_rect(units, 178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
