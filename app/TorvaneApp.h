// The desktop tool's start-up (CTorvaneApp): at most one tool of the family runs; a second start brings the
// running tool's window forward and ends. The first instance runs the main window until it is closed.
#pragma once

#include "app/TorvaneDlg.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// Results of TorvaneApp_readArguments.
enum TorvaneArguments : int32_t {
    TORVANE_ARGUMENTS_RUN = 0,   // start, with the package named (or none)
    TORVANE_ARGUMENTS_HELP = 1,  // print the usage on standard output and end with 0
    TORVANE_ARGUMENTS_BAD = 2,   // print the text on standard error and end with 2
};

// Reads the window's command line "torvane [--] [FILE.dkv]" or "torvane -h|--help", arguments as
// QCoreApplication::arguments() gives them (the program first; the options Qt takes, such as -platform, taken
// out already). RUN: *package is the file named, "" for none. HELP: *text is the usage. BAD (an option the tool
// does not know, or more than one file): *text says what is wrong, control characters written out, and the usage.
int32_t TorvaneApp_readArguments(const QStringList &arguments, QString *package, std::string *text);

// Runs the tool in an existing QApplication with services: the log records go to the tool's log file
// (LogFile_folder(); a file that cannot be opened costs one warning on standard error and the records are
// dropped), then the single-instance start, then the main window modally (service commands and activations
// arriving on its socket reach it on this thread, after their sender was answered). A package (may be "") is
// chosen once the window shows (CTorvaneDlg::ChoosePackage). Returns the process exit code: 0 when the window
// ran or a second start brought the running tool's window forward; 1 when the tool cannot start (no lock; a lock
// held, or one that cannot be taken over, with no window of the family answering; no unit device), when the
// window did not take the package, or when a second start was given a package, which the running window is not
// handed; each after saying why in the log, on standard error and, with a display (or a prompt in services), in
// a message box.
int TorvaneApp_run(const TorvaneDlgServices &services, const QString &package = QString());
