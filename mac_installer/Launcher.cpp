/*
 * Holds only the defaulted constructor and a factory returning a heap-allocated, caller-owned
 * Launcher.
 */
#include "mac_installer/Launcher.h"

Launcher::Launcher() = default;

std::unique_ptr<Launcher> Launcher::launcher() { return std::make_unique<Launcher>(); }
