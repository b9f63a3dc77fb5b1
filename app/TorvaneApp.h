// The desktop tool's start-up (CTorvaneApp): at most one tool of the family runs; a second start brings the
// running tool's window forward and ends. The first instance runs the main window until it is closed.
#pragma once

#include "app/TorvaneDlg.h"

// Runs the tool in an existing QApplication with services: the log records go to the tool's log file
// (LogFile_folder(); a file that cannot be opened costs one warning on standard error and the records are
// dropped), then the single-instance start, then the main window modally (service commands and activations
// arriving on its socket reach it on this thread, after their sender was answered). Returns the process exit
// code: 0 when the window ran or a second start brought the running tool's window forward; 1 when the tool
// cannot start (no lock; a lock held, or one that cannot be taken over, with no window of the family
// answering; no unit device), after saying why in the
// log, on standard error and, with a display (or a prompt in services), in a message box.
int TorvaneApp_run(const TorvaneDlgServices &services);
