// The platform stand-in: starts the workstation (shell, servers, DOS,
// console) and provides the platform record the system installs.
#pragma once

#include <string>

#include "platform/workstation/workstation.h"
#include "shell/platform.h"

namespace kestrix {

// Reads the workstation file (or the embedded default) and starts the stand-in.
bool start_standin(std::string* error);
// Starts the stand-in on a given workstation (tests); stops a running one first.
bool start_standin_with(const WorkstationConfig& config, std::string* error);
// Releases every handle and server; the terminal is put back.
void stop_standin();
// The record of procedures; valid while the stand-in runs.
const Platform* standin_record();

}  // namespace kestrix
