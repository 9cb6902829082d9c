// A loadable module that is not a media engine: it has no agent entry point. Used by the loader's tests.

extern "C" __attribute__((visibility("default"))) int doridorazUnrelatedEntry() { return 7; }
