// Under libFuzzer a failed check is a crash: the fuzzer saves the input.
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

void fuzz_fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
