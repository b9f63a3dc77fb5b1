// The desktop tool's answers to Prompt: Qt message boxes and file dialogs, owned by a given window.
#pragma once

#include "job/Prompt.h"

#include <vector>

class QMessageBox;
class QWidget;

class QtPrompt : public Prompt {
public:
    // owner: the window that owns every box and dialog (may be null); it must outlive the prompt.
    explicit QtPrompt(QWidget *owner) : owner_(owner) {}

    // Message boxes are at least this wide, in pixels, for a caption: room for the caption in the window
    // manager's title bar font (taken as the bold desktop font) beside the title bar's icon and buttons.
    static int CaptionWidth(const std::string &caption);

    PromptAnswer MessageBox(const std::string &text, const std::string &caption, PromptIcon icon,
                            PromptButtons buttons) override;
    void DismissMessageBox() override;
    std::string OpenFile(const PromptFileRequest &request) override;
    std::string SaveFile(const PromptFileRequest &request) override;

private:
    QWidget *owner_;
    std::vector<QMessageBox *> open_;  // the boxes open now, innermost last
};

// Turns the tool's filter form "Name(*.ext)|*.ext|All File(*.*)|*.*||" into Qt's "Name(*.ext);;..." form: each
// shown name followed by its patterns in brackets, unless the name already ends with exactly those patterns in
// brackets (so "Update File(*.dkv)" reads once). An odd trailing name without patterns is dropped.
std::string QtPrompt_filter(const std::string &filter);
