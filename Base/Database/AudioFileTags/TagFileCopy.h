#pragma once
// Byte copies between the stdio streams of the tag classes that rewrite a
// whole file (WavTag, MP4QtTag): the audio they pass through unchanged is
// never loaded as a whole.

#include <cstdint>
#include <cstdio>

// Copies `count` bytes from the source's position to the destination's; both
// streams stand after them when it succeeds. Long runs are copied by the
// kernel from file to file (no user-space buffer at all); short ones, and
// files the kernel cannot copy between, through one 64 KiB buffer. False
// when the source ends early or a read or write fails.
bool copyFileBytes(std::FILE* source, std::FILE* destination, int64_t count);
