// What the main window's Setting button does: checks that the connected unit can be configured by this
// tool, lets the user edit its settings in the settings dialog, writes them to the unit, reads the unit's
// information again and tells the user how it went. GUI thread only; blocks it while writing.
#pragma once

#include "common_k27/UnitDevice.h"
#include "job/JobRecord.h"
#include "job/Prompt.h"

class QWidget;

// owner: the window that owns the dialog (may be null). prompt: every message box. device: the window's
// unit device (may be null: "   No hardware connected!"). Refusals before the dialog leave the unit
// untouched; Cancel writes nothing and says nothing. OK writes only into the unit the dialog was filled from:
// when that unit was unplugged while the dialog was open, or another one plugged in (another main-setting
// block or other settings read), nothing is written and the error box says "   No hardware connected!". A
// write or re-read that fails ends in an error box "Configuration failed!" naming the step, else
// "Configuration success!". The write is recorded in recorder's history (null: not recorded) as a job on unit.
void ConfigureUnit(QWidget *owner, Prompt *prompt, UnitDevice *device, JobRecorder *recorder = nullptr,
                   const JobUnit &unit = JobUnit());
