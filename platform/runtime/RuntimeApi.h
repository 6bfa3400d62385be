// Marks the parts of libws_runtime that wshost uses beside the plug-in's C
// functions; everything else of the library stays hidden.
#pragma once

#define WS_RUNTIME_API __attribute__((visibility("default")))
