// A Prompt answered from a script: each message box takes the next queued answer (OK when none is queued) and
// each file dialog the next queued path ("" = cancelled). Everything asked is recorded in order, so a test can
// check the texts, captions, icons and buttons of every box the windows showed. A test that must act while a box
// is open (the box holds whoever asked it, as a modal box does) sets onMessage.
#pragma once

#include "job/Prompt.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct PromptRecord {
    enum Kind { MESSAGE, OPEN_FILE, SAVE_FILE } kind;
    std::string text;     // message text, or the file dialog's filter
    std::string caption;  // message caption, or the file dialog's default extension
    PromptIcon icon = PROMPT_ICON_NONE;
    PromptButtons buttons = PROMPT_BUTTONS_OK;
    std::string folder{};    // the file dialog's start folder
    bool dismissed = false;  // the box was closed by its caller while open (answered as closed without a button)
};

class ScriptedPrompt : public Prompt {
public:
    std::deque<PromptAnswer> answers;  // next message box answers
    std::deque<std::string> paths;     // next file dialog paths
    std::vector<PromptRecord> asked;   // everything shown, in order
    // Runs while each message box is open, before its answer is taken.
    std::function<void(const PromptRecord &)> onMessage;

    PromptAnswer MessageBox(const std::string &text, const std::string &caption, PromptIcon icon,
                            PromptButtons buttons) override {
        asked.push_back({PromptRecord::MESSAGE, text, caption, icon, buttons});
        const size_t index = asked.size() - 1;
        open_.push_back(index);
        if (onMessage) {
            const PromptRecord shown = asked.back();
            onMessage(shown);
        }
        open_.pop_back();
        if (asked[index].dismissed || answers.empty()) {
            return buttons == PROMPT_BUTTONS_OK ? PROMPT_ANSWER_OK : PROMPT_ANSWER_NO;
        }
        PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void DismissMessageBox() override {
        if (!open_.empty()) {
            asked[open_.back()].dismissed = true;
        }
    }

    std::string OpenFile(const PromptFileRequest &request) override {
        asked.push_back({PromptRecord::OPEN_FILE, request.filter, request.defaultExtension, PROMPT_ICON_NONE,
                         PROMPT_BUTTONS_OK, request.folder});
        return nextPath();
    }

    std::string SaveFile(const PromptFileRequest &request) override {
        asked.push_back({PromptRecord::SAVE_FILE, request.filter, request.defaultExtension, PROMPT_ICON_NONE,
                         PROMPT_BUTTONS_OK, request.folder});
        return nextPath();
    }

    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const PromptRecord &record : asked) {
            if (record.kind == PromptRecord::MESSAGE) {
                texts.push_back(record.text);
            }
        }
        return texts;
    }

private:
    std::vector<size_t> open_;  // the boxes open now (nested while onMessage runs), as indexes into asked

    std::string nextPath() {
        if (paths.empty()) {
            return "";
        }
        std::string path = paths.front();
        paths.pop_front();
        return path;
    }
};
