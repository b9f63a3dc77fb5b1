/*
 * Asks the province question and, on Yes, runs the province dialog and copies its mode and 34
 * flags into the caller's outputs; No selects the national slim package.
 */
#include "app/ProvincePrompt.h"

#include "app/DialogProvince.h"
#include "app/ui/WindowText.h"
#include "job/Prompt.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The province question, the source text of its translations.
constexpr char kQuestion[] = QT_TRANSLATE_NOOP("ProvincePrompt",
                                               "进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据"
                                               "包测速照相类精简包(无生活安全提示数据类)请选择‘否’，建议选择‘是’！");

}  // namespace

int32_t ProvincePrompt_run(QWidget *owner, Prompt *prompt, const QPixmap &map, int32_t *provinceMode,
                           int32_t selection[kProvinceCount]) {
    // These are checked before anything is shown, so a bad call never opens a box.
    if (prompt == nullptr || provinceMode == nullptr || selection == nullptr) {
        return 1;
    }
    // Any answer other than Yes, including Escape on a Yes/No box, counts as No and clears every
    // flag.
    if (prompt->MessageBox(QCoreApplication::translate("ProvincePrompt", kQuestion).toStdString(),
                           WindowText_engine(PROMPT_DEFAULT_CAPTION).toStdString(), PROMPT_ICON_NONE,
                           PROMPT_BUTTONS_YES_NO) != PROMPT_ANSWER_YES) {
        *provinceMode = 0;
        std::fill(selection, selection + kProvinceCount, 0);
        return 0;
    }
    CDialogProvince dialog(map, prompt, owner);
    // If the dialog is closed without OK, the outputs are left as they were, and 1 tells the
    // caller to stop.
    if (dialog.exec() != QDialog::Accepted) {
        return 1;
    }
    *provinceMode = dialog.provinceMode();
    std::copy(dialog.selection().begin(), dialog.selection().end(), selection);
    return 0;
}
