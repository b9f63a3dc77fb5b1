// Texts of packages and units are GBK; the windows hand them to Qt through here (their own texts are UTF-8 and
// translated, app/ui/WindowText.h).
#pragma once

#include <QString>
#include <string>

// The Qt string of a NUL-terminated GBK text (null gives ""); what is not GBK shows as U+FFFD.
QString QtText_shown(const char *gbk);

// The same for a GBK text held in a std::string (up to its first NUL).
QString QtText_shown(const std::string &gbk);
