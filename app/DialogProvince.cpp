#include "app/DialogProvince.h"

#include "app/ui/DialogUnits.h"
#include "app/ui/QtText.h"
#include "base/GbkText.h"
#include "job/Prompt.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The dialog's texts, GBK as all of the tool's Chinese texts; shown through GbkText_shown.
// 省份选择
constexpr char kCaption[] = "\xca\xa1\xb7\xdd\xd1\xa1\xd4\xf1";
// 确定
constexpr char kOkText[] = "\xc8\xb7\xb6\xa8";
// 分省全部类型数据包，最多可自行勾选(%d)个省数据，超过无法升级，请在地图上勾选。已勾选(%d)省份。
constexpr char kCountFormat[] =
    "\xb7\xd6\xca\xa1\xc8\xab\xb2\xbf\xc0\xe0\xd0\xcd\xca\xfd\xbe\xdd\xb0\xfc\xa3\xac\xd7\xee\xb6\xe0\xbf\xc9\xd7"
    "\xd4\xd0\xd0\xb9\xb4\xd1\xa1(%d)\xb8\xf6\xca\xa1\xca\xfd\xbe\xdd\xa3\xac\xb3\xac\xb9\xfd\xce\xde\xb7\xa8\xc9"
    "\xfd\xbc\xb6\xa3\xac\xc7\xeb\xd4\xda\xb5\xd8\xcd\xbc\xc9\xcf\xb9\xb4\xd1\xa1\xa1\xa3\xd2\xd1\xb9\xb4\xd1\xa1"
    "(%d)\xca\xa1\xb7\xdd\xa1\xa3";
// 建议使用:分省全部类型数据包。
constexpr char kAdviceText[] =
    "\xbd\xa8\xd2\xe9\xca\xb9\xd3\xc3:\xb7\xd6\xca\xa1\xc8\xab\xb2\xbf\xc0\xe0\xd0\xcd\xca\xfd\xbe\xdd\xb0\xfc\xa1\xa3";
// 全国数据包测速照相类精简包(无生活安全提示数据类)
constexpr char kNationalText[] =
    "\xc8\xab\xb9\xfa\xca\xfd\xbe\xdd\xb0\xfc\xb2\xe2\xcb\xd9\xd5\xd5\xcf\xe0\xc0\xe0\xbe\xab\xbc\xf2\xb0\xfc(\xce\xde"
    "\xc9\xfa\xbb\xee\xb0\xb2\xc8\xab\xcc\xe1\xca\xbe\xca\xfd\xbe\xdd\xc0\xe0)";
// 已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。
constexpr char kTooManyText[] =
    "\xd2\xd1\xbe\xad\xd1\xa1\xd4\xf1"
    "12\xb8\xf6\xca\xa1\xb7\xdd\xa3\xac\xb7\xd6\xca\xa1\xca\xfd\xbe\xdd\xb0\xfc"
    "\xd7\xee\xb6\xe0\xd6\xbb\xc4\xdc\xd1\xa1\xd4\xf1"
    "12\xb8\xf6\xca\xa1\xb7\xdd\xa3\xa1\xc7\xeb\xc8\xa1\xcf\xfb"
    "\xb9\xb4\xd1\xa1\xca\xa1\xb7\xdd\xba\xf3\xd4\xd9\xd1\xa1\xd4\xf1\xa1\xa3";
// 至少需选择一个省数据或者选择全国包！
constexpr char kNoneText[] =
    "\xd6\xc1\xc9\xd9\xd0\xe8\xd1\xa1\xd4\xf1\xd2\xbb\xb8\xf6\xca\xa1\xca\xfd\xbe\xdd\xbb\xf2\xd5\xdf\xd1\xa1\xd4\xf1"
    "\xc8\xab\xb9\xfa\xb0\xfc\xa3\xa1";
// 只选择了%d个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？
constexpr char kFewFormat[] =
    "\xd6\xbb\xd1\xa1\xd4\xf1\xc1\xcb%d\xb8\xf6\xca\xa1\xb7\xdd\xa3\xac\xd7\xee\xb6\xe0\xbf\xc9\xd2\xd4\xd1\xa1\xd4"
    "\xf1"
    "12\xb8\xf6\xca\xa1\xb7\xdd\xa3\xac\xb8\xfc\xba\xc3\xb5\xc4\xcc\xe5\xd1\xe9\xbd\xa8\xd2\xe9\xd1\xa1\xc2"
    "\xfa"
    "12\xb8\xf6\xca\xa1\xb7\xdd\xa3\xac\xc8\xb7\xb6\xa8\xb2\xbb\xd1\xa1\xd4\xf1\xd6\xb1\xbd\xd3\xb8\xfc\xd0"
    "\xc2\xa3\xbf";
// 最多只能选择12个省分更新！
constexpr char kOverLimitText[] =
    "\xd7\xee\xb6\xe0\xd6\xbb\xc4\xdc\xd1\xa1\xd4\xf1"
    "12\xb8\xf6\xca\xa1\xb7\xd6\xb8\xfc\xd0\xc2\xa3\xa1";

// The dialog in dialog units and its font: "MS Shell Dlg" 8, which is the desktop's dialog font at 8 points.
constexpr int kFontPoints = 8;

// Places of the controls that are not province check boxes, in dialog units.
constexpr QRect kOkPlace(271, 318, 82, 24);
constexpr QRect kCountTextPlace(7, 6, 373, 11);
constexpr QRect kAdviceTextPlace(8, 22, 160, 11);
constexpr QRect kNationalPlace(15, 319, 221, 10);

// A GBK text with one number put in for each "%d" (at most two), shown as UTF-8.
QString formatted(const char *format, int first, int second = 0) {
    char text[512];
    std::snprintf(text, sizeof text, format, first, second);
    return QtText_shown(text);
}

// The palette of a light desktop theme: black text on white and light grey buttons.
QPalette lightPalette() {
    QPalette palette(QColor(240, 240, 240), Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, Qt::black);
    }
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    return palette;
}

// Paints a text control's coloured text over the white stock brush.
void colour(QWidget *widget, QPalette::ColorRole role, const QColor &text) {
    QPalette palette = widget->palette();
    palette.setColor(role, text);
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The map with every control on it: painted as one picture, laid out in one font's dialog units.
class ProvinceMapPage final : public QWidget {
public:
    ProvinceMapPage(const QPixmap *map, QWidget *parent) : QWidget(parent), map_(map) {}

protected:
    void paintEvent(QPaintEvent *) override {
        if (map_->isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), *map_, map_->rect());
    }

private:
    const QPixmap *map_;
};

}  // namespace

CDialogProvince::CDialogProvince(const QPixmap &map, Prompt *prompt, QWidget *parent)
    : QDialog(parent), map_(&map), prompt_(prompt) {
    setWindowTitle(QtText_shown(kCaption));
    // Arial, 15 pixels of cell height (13 of character height), normal weight, a sans-serif in its place.
    textFont_.setFamily(QStringLiteral("Arial"));
    textFont_.setStyleHint(QFont::SansSerif);
    textFont_.setWeight(QFont::Normal);

    // The map is fixed artwork, light whatever the desktop's theme: its check boxes and texts keep dark text
    // on light ground so they stay readable on it.
    setPalette(lightPalette());

    // The map and its controls sit on one page, which scrolls when the dialog cannot show it whole.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("mapScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    page_ = new ProvinceMapPage(map_, scroll_);
    page_->setObjectName(QStringLiteral("mapPage"));

    for (int i = 0; i < kProvinceCount; ++i) {
        const ProvinceInfo &province = kProvinceTable[i];
        QCheckBox *box = new QCheckBox(QtText_shown(province.gbkName), page_);
        box->setObjectName(QStringLiteral("checkbox%1").arg(province.checkboxId));
        connect(box, &QCheckBox::clicked, this, [this, i]() { OnProvinceClicked(i); });
        provinces_[i] = box;
    }
    countText_ = new QLabel(page_);
    countText_->setObjectName(QStringLiteral("static%1").arg(kProvinceCountTextId));
    adviceText_ = new QLabel(QtText_shown(kAdviceText), page_);
    adviceText_->setObjectName(QStringLiteral("static%1").arg(kProvinceAdviceTextId));
    for (QLabel *label : {countText_, adviceText_}) {
        colour(label, QPalette::WindowText, QColor(255, 0, 0));
    }
    national_ = new QCheckBox(QtText_shown(kNationalText), page_);
    national_->setObjectName(QStringLiteral("checkbox%1").arg(kProvinceNationalId));
    colour(national_, QPalette::WindowText, QColor(0, 255, 0));
    connect(national_, &QCheckBox::clicked, this, &CDialogProvince::OnNationalClicked);
    ok_ = new QPushButton(QtText_shown(kOkText), page_);
    ok_->setObjectName(QStringLiteral("button%1").arg(kProvinceOkId));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CDialogProvince::OnOK);

    // On a screen too small for the dialog at its font, the font, and with it the map and every box laid out
    // in its dialog units, shrinks together until the dialog fits, but never so far that a province's name no
    // longer fits beside its box: below that the map keeps that font and scrolls.
    QFont dialogFont = font();
    dialogFont.setPointSize(kFontPoints);
    DialogUnits units = DialogUnits_place(this, dialogFont, kProvinceDialogWidth, kProvinceDialogHeight);
    for (;;) {
        Place(units);
        if (NamesWhole() || font().pointSizeF() >= kFontPoints) {
            break;
        }
        QFont larger = font();
        larger.setPointSizeF(std::min(double(kFontPoints), larger.pointSizeF() + 0.25));
        setFont(larger);
        units = DialogUnits_ofFont(larger);
    }
    SetCountText(0);

    const QSize whole = DialogUnits_size(units, kProvinceDialogWidth, kProvinceDialogHeight);
    page_->setFixedSize(whole);
    scroll_->setWidget(page_);
    const QSize room = DialogUnits_availableSize(parent);
    if (whole.width() <= room.width() && whole.height() <= room.height()) {
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFixedSize(whole);
    } else {
        setFixedSize(whole.boundedTo(room));
    }
    scroll_->setGeometry(rect());
}

CDialogProvince::~CDialogProvince() = default;

void CDialogProvince::Place(const DialogUnits &units) {
    for (int i = 0; i < kProvinceCount; ++i) {
        const ProvinceInfo &province = kProvinceTable[i];
        provinces_[i]->setGeometry(DialogUnits_rect(units, province.x, province.y, province.width, province.height));
    }
    // The red texts shrink with the dialog.
    textFont_.setPixelSize(int(std::lround(13 * std::min(1.0, font().pointSizeF() / kFontPoints))));
    const struct {
        QLabel *label;
        QRect place;
    } texts[] = {{countText_, kCountTextPlace}, {adviceText_, kAdviceTextPlace}};
    for (const auto &text : texts) {
        text.label->setFont(textFont_);
        text.label->setGeometry(
            DialogUnits_rect(units, text.place.x(), text.place.y(), text.place.width(), text.place.height()));
    }
    national_->setGeometry(DialogUnits_rect(units, kNationalPlace.x(), kNationalPlace.y(), kNationalPlace.width(),
                                            kNationalPlace.height()));
    ok_->setGeometry(DialogUnits_rect(units, kOkPlace.x(), kOkPlace.y(), kOkPlace.width(), kOkPlace.height()));
}

bool CDialogProvince::NamesWhole() const {
    for (const QCheckBox *box : provinces_) {
        if (box->sizeHint().width() > box->width()) {
            return false;
        }
    }
    return true;
}

int CDialogProvince::CountTicked() const {
    int count = 0;
    for (const QCheckBox *box : provinces_) {
        count += box->isChecked() ? 1 : 0;
    }
    return count;
}

void CDialogProvince::SetCountText(int count) {
    countText_->setText(formatted(kCountFormat, kProvinceMaxSelected, count));
    // The text runs longer than its place in the dialog's font; it may grow to the right over the map so the
    // count at its end stays readable.
    QRect place = countText_->geometry();
    place.setWidth(std::max(place.width(), countText_->sizeHint().width()));
    countText_->setGeometry(place);
}

void CDialogProvince::OnProvinceClicked(int index) {
    int count = CountTicked();
    if (count > kProvinceMaxSelected) {
        provinces_[index]->setChecked(false);
        prompt_->MessageBox(GbkText_shown(kTooManyText), GbkText_shown(kCaption), PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        return;
    }
    SetCountText(count);
    if (count > 0 && national_->isChecked()) {
        national_->setChecked(false);
    }
}

void CDialogProvince::OnNationalClicked() {
    if (!national_->isChecked()) {
        return;
    }
    for (QCheckBox *box : provinces_) {
        box->setChecked(false);
    }
    SetCountText(CountTicked());
}

void CDialogProvince::OnOK() {
    if (national_->isChecked()) {
        provinceMode_ = 0;
        selection_.fill(0);
        accept();
        return;
    }
    provinceMode_ = 1;
    for (int i = 0; i < kProvinceCount; ++i) {
        selection_[i] = provinces_[i]->isChecked() ? 1 : 0;
    }
    int count = CountTicked();
    if (count == 0) {
        prompt_->MessageBox(GbkText_shown(kNoneText), GbkText_shown(kCaption), PROMPT_ICON_NONE, PROMPT_BUTTONS_OK);
        return;
    }
    if (count < kProvinceMaxSelected) {
        QString question = formatted(kFewFormat, count);
        if (prompt_->MessageBox(question.toStdString(), GbkText_shown(kCaption), PROMPT_ICON_NONE,
                                PROMPT_BUTTONS_YES_NO) == PROMPT_ANSWER_YES) {
            accept();
        }
        return;
    }
    if (count > kProvinceMaxSelected) {
        prompt_->MessageBox(GbkText_shown(kOverLimitText), GbkText_shown(kCaption), PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
        return;
    }
    accept();
}
