#include "mac_installer/bootstrap_main.h"

#include <cstdio>

int bootstrapMain(int, char**) {
    std::fprintf(stderr, "vtl-launcher: the bootstrap mode is not available in this build; "
                         "start with __vtl_invoke_other <argument file>\n");
    return 1;
}
