// What a fuzz target checks on each input. A failed check stops the fuzzer
// (which keeps the input as a crash file); in the corpus replay it fails the
// test, naming the corpus file.
#pragma once

#include <cstddef>
#include <cstdint>

[[noreturn]] void fuzz_fail(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? static_cast<void>(0) : fuzz_fail(#condition, __FILE__, __LINE__))

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
