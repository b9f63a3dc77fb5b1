// Test support for in-process update jobs: an update nobody watches, from a local package.
#pragma once

#include "job/UpdateJob.h"

#include <string>

// Runs the update job with the package at packagePath into the connected device: the job's one message.
inline std::string SilentUpdate(const std::string &packagePath, UnitDevice *device) {
    UpdateRequest request;
    request.packagePath = packagePath;
    return RunUpdateJob(request, device, nullptr, nullptr).message;
}
