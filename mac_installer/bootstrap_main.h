#pragma once

// The bootstrap mode: hands the command line to the application framework,
// which creates the one AppDelegate and runs the main thread's event loop.
int bootstrapMain(int count, char** vector);
