// A library that looks like a driver but exports only part of the host interface, so that the
// host's loader can be seen naming the first export that is missing.
#include <quorlin/Quorlin.h>

extern "C" QUORLIN_API void SetComInfo(ComInfo*) {}
extern "C" QUORLIN_API void FlashLocalRegister(int, int, int) {}
