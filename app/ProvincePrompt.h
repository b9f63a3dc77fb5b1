// The province prompt: what the main window does when an update job asks which data of a per-province package
// to write. GUI thread only.
#pragma once

#include "package/PackageDatabase.h"

#include <cstdint>

class Prompt;
class QPixmap;
class QWidget;

// Asks the province question (Yes/No, caption "Update Tool") through prompt. No: *provinceMode = 0 and every
// selection flag 0 (the national slim package); returns 0. Yes: runs CDialogProvince modally over owner with
// map (lent for the dialog's life); when it ends with OK, *provinceMode and selection become the dialog's mode
// and 34 flags and the result is 0 (go on); when it ends any other way (window frame, Escape) nothing is changed
// and the result is 1 (stop the job quietly). owner may be null; a null prompt, provinceMode or selection
// returns 1 without asking.
[[nodiscard]] int32_t ProvincePrompt_run(QWidget *owner, Prompt *prompt, const QPixmap &map, int32_t *provinceMode,
                                         int32_t selection[kProvinceCount]);
