#pragma once
// The abort, pause and parked flags of a list query: one byte each, written
// by one thread and read by another between the query's steps.

#include <atomic>
#include <cstdint>

using QueryFlag = std::atomic<uint8_t>;
