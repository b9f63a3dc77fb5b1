// The desktop tool's start-up (CTorvaneApp): at most one tool of the family runs; a second start brings the
// running tool's window forward and ends. The first instance runs the main window until it is closed.
#pragma once

#include "app/TorvaneDlg.h"

// Runs the tool in an existing QApplication with services: the single-instance start, then, with the log
// records going to the tool's log file (LogFile_folder(); a file that cannot be opened costs one warning
// on standard error and the records are dropped), the main window modally (service commands and activations arriving on its socket reach it on this thread). Returns the
// process exit code: 0, also for a second start that activated the running tool or found no window.
int TorvaneApp_run(const TorvaneDlgServices &services);
