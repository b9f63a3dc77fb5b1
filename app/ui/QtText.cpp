/*
 * Converts GBK bytes to a Qt string through GbkText_shown, whose std::string result Qt reads as
 * UTF-8.
 */
#include "app/ui/QtText.h"

#include "base/GbkText.h"

QString QtText_shown(const char *gbk) {
    return QString::fromStdString(GbkText_shown(gbk));
}

QString QtText_shown(const std::string &gbk) {
    return QtText_shown(gbk.c_str());
}
