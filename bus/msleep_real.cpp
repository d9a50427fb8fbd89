/*
 * Blocks the calling thread for at least the requested wall-clock milliseconds.
 */
#include "msleep.h"

#include <chrono>
#include <thread>

extern "C" void kestrum_msleep(unsigned int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
