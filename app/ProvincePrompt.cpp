#include "app/ProvincePrompt.h"

#include "app/DialogProvince.h"
#include "base/GbkText.h"
#include "job/Prompt.h"

#include <algorithm>

namespace {

// 进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)
// 请选择‘否’，建议选择‘是’！ (GBK)
constexpr char kQuestion[] =
    "\xbd\xf8\xc8\xeb\xca\xa1\xb7\xdd\xd1\xa1\xd4\xf1\xbd\xe7\xc3\xe6\xa3\xa8\xb8\xfc\xd0\xc2\xb7\xd6\xca\xa1\xc8\xab"
    "\xb2\xbf\xc0\xe0\xd0\xcd\xca\xfd\xbe\xdd\xb0\xfc\xa3\xa9\xc7\xeb\xd1\xa1\xd4\xf1\xa1\xae\xca\xc7\xa1\xaf\xa3\xbb"
    "\xd6\xb1\xbd\xd3\xc9\xfd\xbc\xb6\xc8\xab\xb9\xfa\xca\xfd\xbe\xdd\xb0\xfc\xb2\xe2\xcb\xd9\xd5\xd5\xcf\xe0\xc0\xe0"
    "\xbe\xab\xbc\xf2\xb0\xfc(\xce\xde\xc9\xfa\xbb\xee\xb0\xb2\xc8\xab\xcc\xe1\xca\xbe\xca\xfd\xbe\xdd\xc0\xe0)\xc7\xeb"
    "\xd1\xa1\xd4\xf1\xa1\xae\xb7\xf1\xa1\xaf\xa3\xac\xbd\xa8\xd2\xe9\xd1\xa1\xd4\xf1\xa1\xae\xca\xc7\xa1\xaf\xa3\xa1";

}  // namespace

int32_t ProvincePrompt_run(QWidget *owner, Prompt *prompt, const QPixmap &map, int32_t *provinceMode,
                           int32_t selection[kProvinceCount]) {
    if (prompt == nullptr || provinceMode == nullptr || selection == nullptr) {
        return 1;
    }
    if (prompt->MessageBox(GbkText_shown(kQuestion), PROMPT_DEFAULT_CAPTION, PROMPT_ICON_NONE, PROMPT_BUTTONS_YES_NO) !=
        PROMPT_ANSWER_YES) {
        *provinceMode = 0;
        std::fill(selection, selection + kProvinceCount, 0);
        return 0;
    }
    CDialogProvince dialog(map, prompt, owner);
    if (dialog.exec() != QDialog::Accepted) {
        return 1;
    }
    *provinceMode = dialog.provinceMode();
    std::copy(dialog.selection().begin(), dialog.selection().end(), selection);
    return 0;
}
