#include "app/DialogProvince.h"

#include "app/ui/DialogUnits.h"
#include "job/Prompt.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace {

// The dialog's texts, the source texts of its translations (context "CDialogProvince").
constexpr char kCaption[] = QT_TRANSLATE_NOOP("CDialogProvince", "省份选择");
constexpr char kOkText[] = QT_TRANSLATE_NOOP("CDialogProvince", "确定");
//: %1 the most provinces that may be ticked (12), %2 how many are ticked.
constexpr char kCountFormat[] = QT_TRANSLATE_NOOP(
    "CDialogProvince",
    "分省全部类型数据包，最多可自行勾选(%1)个省数据，超过无法升级，请在地图上勾选。已勾选(%2)省份。");
constexpr char kAdviceText[] = QT_TRANSLATE_NOOP("CDialogProvince", "建议使用:分省全部类型数据包。");
constexpr char kNationalText[] = QT_TRANSLATE_NOOP("CDialogProvince",
                                                   "全国数据包测速照相类精简包(无生活安全提示数据类)");
constexpr char kTooManyText[] = QT_TRANSLATE_NOOP(
    "CDialogProvince", "已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。");
constexpr char kNoneText[] = QT_TRANSLATE_NOOP("CDialogProvince", "至少需选择一个省数据或者选择全国包！");
//: %1 how many provinces are ticked.
constexpr char kFewFormat[] = QT_TRANSLATE_NOOP(
    "CDialogProvince", "只选择了%1个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？");
constexpr char kOverLimitText[] = QT_TRANSLATE_NOOP("CDialogProvince", "最多只能选择12个省分更新！");

// The provinces' names as the map shows them, in the order of the province table (whose GBK names are
// matched against the package's regions); the source texts of their translations.
constexpr const char *kProvinceNames[kProvinceCount] = {
    QT_TRANSLATE_NOOP("CDialogProvince", "北京"),   QT_TRANSLATE_NOOP("CDialogProvince", "上海"),
    QT_TRANSLATE_NOOP("CDialogProvince", "天津"),   QT_TRANSLATE_NOOP("CDialogProvince", "重庆"),
    QT_TRANSLATE_NOOP("CDialogProvince", "黑龙江"), QT_TRANSLATE_NOOP("CDialogProvince", "吉林"),
    QT_TRANSLATE_NOOP("CDialogProvince", "辽宁"),   QT_TRANSLATE_NOOP("CDialogProvince", "内蒙古"),
    QT_TRANSLATE_NOOP("CDialogProvince", "河北"),   QT_TRANSLATE_NOOP("CDialogProvince", "山西"),
    QT_TRANSLATE_NOOP("CDialogProvince", "陕西"),   QT_TRANSLATE_NOOP("CDialogProvince", "山东"),
    QT_TRANSLATE_NOOP("CDialogProvince", "新疆"),   QT_TRANSLATE_NOOP("CDialogProvince", "西藏"),
    QT_TRANSLATE_NOOP("CDialogProvince", "青海"),   QT_TRANSLATE_NOOP("CDialogProvince", "甘肃"),
    QT_TRANSLATE_NOOP("CDialogProvince", "宁夏"),   QT_TRANSLATE_NOOP("CDialogProvince", "河南"),
    QT_TRANSLATE_NOOP("CDialogProvince", "江苏"),   QT_TRANSLATE_NOOP("CDialogProvince", "湖北"),
    QT_TRANSLATE_NOOP("CDialogProvince", "浙江"),   QT_TRANSLATE_NOOP("CDialogProvince", "安徽"),
    QT_TRANSLATE_NOOP("CDialogProvince", "福建"),   QT_TRANSLATE_NOOP("CDialogProvince", "江西"),
    QT_TRANSLATE_NOOP("CDialogProvince", "湖南"),   QT_TRANSLATE_NOOP("CDialogProvince", "贵州"),
    QT_TRANSLATE_NOOP("CDialogProvince", "四川"),   QT_TRANSLATE_NOOP("CDialogProvince", "广东"),
    QT_TRANSLATE_NOOP("CDialogProvince", "云南"),   QT_TRANSLATE_NOOP("CDialogProvince", "广西"),
    QT_TRANSLATE_NOOP("CDialogProvince", "海南"),   QT_TRANSLATE_NOOP("CDialogProvince", "香港"),
    QT_TRANSLATE_NOOP("CDialogProvince", "台湾"),   QT_TRANSLATE_NOOP("CDialogProvince", "澳门"),
};

// The dialog in dialog units and its font: "MS Shell Dlg" 8, which is the desktop's dialog font at 8 points.
constexpr int kFontPoints = 8;

// Places of the controls that are not province check boxes, in dialog units.
constexpr QRect kOkPlace(271, 318, 82, 24);
constexpr QRect kCountTextPlace(7, 6, 373, 11);
constexpr QRect kAdviceTextPlace(8, 22, 160, 11);
constexpr QRect kNationalPlace(15, 319, 221, 10);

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
    setWindowTitle(tr(kCaption));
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
        QCheckBox *box = new QCheckBox(tr(kProvinceNames[i]), page_);
        box->setObjectName(QStringLiteral("checkbox%1").arg(province.checkboxId));
        connect(box, &QCheckBox::clicked, this, [this, i]() { OnProvinceClicked(i); });
        provinces_[i] = box;
    }
    countText_ = new QLabel(page_);
    countText_->setObjectName(QStringLiteral("static%1").arg(kProvinceCountTextId));
    adviceText_ = new QLabel(tr(kAdviceText), page_);
    adviceText_->setObjectName(QStringLiteral("static%1").arg(kProvinceAdviceTextId));
    for (QLabel *label : {countText_, adviceText_}) {
        colour(label, QPalette::WindowText, QColor(255, 0, 0));
    }
    national_ = new QCheckBox(tr(kNationalText), page_);
    national_->setObjectName(QStringLiteral("checkbox%1").arg(kProvinceNationalId));
    colour(national_, QPalette::WindowText, QColor(0, 255, 0));
    connect(national_, &QCheckBox::clicked, this, &CDialogProvince::OnNationalClicked);
    ok_ = new QPushButton(tr(kOkText), page_);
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
    // A name still longer than its box (as most are in English) reaches further to the right over the map.
    for (QCheckBox *box : provinces_) {
        QRect place = box->geometry();
        place.setWidth(std::max(place.width(), box->sizeHint().width()));
        box->setGeometry(place);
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
    countText_->setText(tr(kCountFormat).arg(kProvinceMaxSelected).arg(count));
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
        prompt_->MessageBox(tr(kTooManyText).toStdString(), tr(kCaption).toStdString(), PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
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
        prompt_->MessageBox(tr(kNoneText).toStdString(), tr(kCaption).toStdString(), PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
        return;
    }
    if (count < kProvinceMaxSelected) {
        const QString question = tr(kFewFormat).arg(count);
        if (prompt_->MessageBox(question.toStdString(), tr(kCaption).toStdString(), PROMPT_ICON_NONE,
                                PROMPT_BUTTONS_YES_NO) == PROMPT_ANSWER_YES) {
            accept();
        }
        return;
    }
    if (count > kProvinceMaxSelected) {
        prompt_->MessageBox(tr(kOverLimitText).toStdString(), tr(kCaption).toStdString(), PROMPT_ICON_NONE,
                            PROMPT_BUTTONS_OK);
        return;
    }
    accept();
}
