// Shared objects that hosts must refuse: BROKEN_MAGIC exports a VSTPluginMain
// whose record has the wrong magic; without it, the object exports no entry.
#include "zel/vst2.h"

#if defined(BROKEN_MAGIC)
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    static AEffect record{};
    record.magic = vstFourCC("NotP");
    return &record;
}
#else
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 1; }
#endif
