// A tiny library that the SharedLibrary tests load, copy and unload.
extern "C" __attribute__((visibility("default"))) int ZorvTestLibraryValue() { return 42; }
