// The library entry point of every plug-in: loading a plug-in starts and
// allocates nothing.
#include "qvcommon.h"

QV_DEFINE_DLLMAIN()
