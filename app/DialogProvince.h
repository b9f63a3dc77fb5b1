// The province dialog: a map of China with one check box per province; the user ticks at most 12 provinces for
// the per-province package, or the national slim package. Shown modally by the province prompt
// (app/ProvincePrompt.h); the choice is read from it after it ended with OK. GUI thread only.
#pragma once

#include "package/ProvinceTable.h"

#include <QDialog>
#include <QFont>

#include <array>
#include <cstdint>

class Prompt;
class QCheckBox;
class QLabel;
class QPixmap;
class QPushButton;
class QScrollArea;
struct DialogUnits;

// Most provinces a per-province package may hold.
inline constexpr int kProvinceMaxSelected = 12;

// Identifiers of the dialog's controls; each widget's objectName is its kind and identifier, e.g.
// "checkbox2000" for the first province, "checkbox1042", "static1039", "static1040", "button1".
inline constexpr int kProvinceOkId = 1;
inline constexpr int kProvinceCountTextId = 1039;
inline constexpr int kProvinceAdviceTextId = 1040;
inline constexpr int kProvinceNationalId = 1042;

class CDialogProvince : public QDialog {
    Q_OBJECT

public:
    // map: the 717 x 593 map picture, painted stretched over the whole page of the map and its controls (which
    // scrolls when the screen cannot show it whole with every province's name); lent, not owned, and must
    // outlive the dialog; a null picture paints nothing. prompt: answers the dialog's message boxes; not owned,
    // must outlive the dialog. parent: the owning window (may be null).
    CDialogProvince(const QPixmap &map, Prompt *prompt, QWidget *parent = nullptr);
    ~CDialogProvince() override;

    // After the dialog ended with OK: 1 = per-province package, 0 = national slim package.
    int32_t provinceMode() const { return provinceMode_; }

    // After the dialog ended with OK in province mode 1: the 34 selection flags in province-table order,
    // 1 = chosen, 0 = not; all 0 otherwise.
    const std::array<int32_t, kProvinceCount> &selection() const { return selection_; }

private:
    // Lays the page's controls out in units.
    void Place(const DialogUnits &units);
    // True when every province's name fits beside its box.
    bool NamesWhole() const;
    void OnProvinceClicked(int index);
    void OnNationalClicked();
    void OnOK();
    int CountTicked() const;
    void SetCountText(int count);

    const QPixmap *map_;
    QScrollArea *scroll_ = nullptr;
    QWidget *page_ = nullptr;  // the map with every control on it
    Prompt *prompt_;
    QFont textFont_;  // Arial, 15 pixels high, normal weight: the two red texts
    std::array<QCheckBox *, kProvinceCount> provinces_{};
    QCheckBox *national_ = nullptr;
    QLabel *countText_ = nullptr;
    QLabel *adviceText_ = nullptr;
    QPushButton *ok_ = nullptr;
    int32_t provinceMode_ = 0;
    std::array<int32_t, kProvinceCount> selection_{};
};
