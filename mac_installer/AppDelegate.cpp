#include "mac_installer/AppDelegate.h"

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;
