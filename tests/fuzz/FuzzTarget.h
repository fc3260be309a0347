#pragma once
// The entry point of a fuzz target (one per file in this folder). libFuzzer calls it with each
// input it makes; the replay program (ReplayMain.cpp) calls it with each file of the corpus, so
// that every input once found is run again by the ordinary test suite. A target reports a fault
// by crashing (abort), which both drivers see.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
