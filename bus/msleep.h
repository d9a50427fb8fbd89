// The host's millisecond sleep. With the real library it sleeps; in the rig build it
// advances the rig's clock by that much and waits no wall-clock time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void kestrum_msleep(unsigned int ms);

#ifdef __cplusplus
}
#endif
