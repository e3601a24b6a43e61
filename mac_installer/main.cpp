#include <cstdio>

#include "platform/ProcessInfo.h"

int main(int count, char** vector) {
    platform::setProcessArguments(count, vector);
    std::fprintf(stderr, "vtl-launcher: not built yet\n");
    return 1;
}
