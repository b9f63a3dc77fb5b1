// Every question and message the windows put to the user goes through this interface: message boxes and the
// open and save file dialogs. The desktop tool answers it with Qt's dialogs (QtPrompt); tests answer it from a
// script, so no test waits for a window to be clicked. Texts here are UTF-8: callers convert the tool's 8-bit
// GBK texts once, where they are shown (GbkText_shown).
#pragma once

#include <string>

// The tool's name, the one place it is written: its window's title and the caption of its message boxes (a
// message box whose caller passes "" gets it too).
inline constexpr char PROMPT_DEFAULT_CAPTION[] = "Update Tool";

// Icon of a message box.
enum PromptIcon : int {
    PROMPT_ICON_NONE = 0,
    PROMPT_ICON_ERROR = 1,
    PROMPT_ICON_INFORMATION = 2,
    PROMPT_ICON_QUESTION = 3,
    PROMPT_ICON_WARNING = 4,
};

// Buttons of a message box.
enum PromptButtons : int {
    PROMPT_BUTTONS_OK = 0,
    PROMPT_BUTTONS_YES_NO = 1,
    PROMPT_BUTTONS_YES_NO_DEFAULT_NO = 2,  // Yes and No with No the default: a question whose Yes cannot be undone
};

// What the user answered. A box closed without a button counts as PROMPT_ANSWER_NO for Yes/No boxes and as
// PROMPT_ANSWER_OK for OK boxes.
enum PromptAnswer : int {
    PROMPT_ANSWER_OK = 1,
    PROMPT_ANSWER_YES = 6,
    PROMPT_ANSWER_NO = 7,
};

// A file dialog's request. filter is in the tool's own form, "Name(*.ext)|*.ext|All File(*.*)|*.*||":
// pairs of a shown name and its patterns, separated and ended by "|".
struct PromptFileRequest {
    std::string filter;
    std::string defaultExtension;  // appended to a typed name without an extension, e.g. "file"
    std::string folder{};          // folder the dialog starts in; "" = the file dialog's own choice
};

class Prompt {
public:
    virtual ~Prompt() = default;

    // Shows a modal message box owned by the active window and returns the answer. caption "" means the
    // default caption. A Yes/No question whose text is Chinese gets the buttons 是 and 否. Called on the
    // user-interface thread only.
    virtual PromptAnswer MessageBox(const std::string &text, const std::string &caption, PromptIcon icon,
                                    PromptButtons buttons) = 0;

    // Closes the message box shown last while it is still open, as if closed without a button (its MessageBox
    // returns the answer above); nothing when no box is open. A question that no longer holds (the job it asks
    // about has ended) goes this way. User-interface thread only.
    virtual void DismissMessageBox() = 0;

    // The open-file dialog: the chosen path, or "" when the user cancelled.
    virtual std::string OpenFile(const PromptFileRequest &request) = 0;

    // The save-file dialog: the chosen path (the default extension added to a typed name without one), or ""
    // when cancelled. It asks before that file, as it will be written, replaces an existing one.
    virtual std::string SaveFile(const PromptFileRequest &request) = 0;
};
