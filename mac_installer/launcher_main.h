#pragma once

#include "mac_installer/Launcher.h"

// Whether the command line asks for the in-process launcher: at least three
// arguments, and argument 1 exactly the marker "__vtl_invoke_other".
bool isInProcessLaunch(int count, char** vector);
// The in-process launcher: argument 2 is the argument file. Returns the exit status.
int launcher_main(int count, char** vector);
// The same launch, continued in a process that the launcher library restarted.
int launcher_resume(int count, char** vector, const Launcher::RestartState& state);
