// A shared object that loads but exports no VSTPluginMain.
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 42; }
