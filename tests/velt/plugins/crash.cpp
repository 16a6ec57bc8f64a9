// A plug-in whose entry point crashes (SIGSEGV) or, built with HANG, never returns.
#include <signal.h>
#include <unistd.h>

#include "zel/vst2.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
#ifdef HANG
    for (;;) ::pause();
#else
    ::raise(SIGSEGV);
    return nullptr;
#endif
}
