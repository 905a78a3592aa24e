/*
 * Each call adds one to an atomic counter, ignoring its arguments.
 */
#include "CountingInjector.h"

void CountingInjector::SendKeyEvent(int32_t, int32_t) {
    ++keyEvents;
}

void CountingInjector::SendMouseEvent(int32_t, int32_t, int32_t, int32_t) {
    ++mouseEvents;
}
