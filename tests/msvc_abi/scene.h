// One host with its own Corvid, made afresh for each creation of the plug-in, and the checks
// that everything the module took from it was given back.
#pragma once

#include "checks.h"
#include "hdcorvid/plugin.h"
#include "host_services.h"
#include "mini_corvid.h"

struct Scene {
  Scene() : host(corvid) {}

  mini::Corvid corvid;  // first: the host refers to it
  host::Host host;
};

// Trace lines as "level: text".
uint32_t TraceLines(const host::Tracer& tracer, Text* lines, uint32_t capacity);

// Host references back at 1, no block or record buffer outstanding, nothing freed that was
// not handed out, every Corvid object the module made disposed of once, no protocol errors.
void CheckGivenBack(Checks& checks, const char* scene, const Scene& world);

// The failed creations: each with its result, trace line and Corvid calls.
void CheckFailedCreations(Checks& checks, zel::IObjectFactory& factory);
// The plug-in created, subscribed to, delivering messages, unsubscribed from and released.
void CheckMessageRoad(Checks& checks, zel::IObjectFactory& factory);
// Subscribe and Unsubscribe called back from inside a delivery, and a nested delivery while
// a writer waits; a step that hangs ends the program with a FAIL line and the summary.
void CheckCallsFromInsideADelivery(Checks& checks, zel::IObjectFactory& factory,
                                   const char* program);
// Structured exceptions from a subscriber caught by the host, then the plug-in still used; a
// step that hangs ends the program with a FAIL line and the summary for program.
void CheckStructuredExceptions(Checks& checks, zel::IObjectFactory& factory, const char* program);
