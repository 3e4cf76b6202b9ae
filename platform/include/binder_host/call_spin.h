// The poll before a blocking read between processes: a thread that has sent a request (or
// a reply) reads its connection without blocking for up to an adaptive window before it
// blocks, so that a busy conversation is not paid for in wake-ups on other CPUs. Not part
// of the device's platform.
//
// BINDER_HOST_SPIN_US sets the window's ceiling in microseconds, read once per process:
// 0 turns polling off, at most 1000, 50 when unset or not a decimal number. Threads that
// may run on one CPU only, or whose peer shares their only CPU, never poll.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The ceiling this process uses now, in microseconds (0: off).
uint32_t ABinderHost_spinCeilingUs(void);
// Replaces the ceiling for every later wait of this process (above 1000: 1000; 0: off),
// e.g. to compare both in one program. Any thread.
void ABinderHost_setSpinCeilingUs(uint32_t microseconds);

#ifdef __cplusplus
}  // extern "C"
#endif
