// The example subscriber module's one export. Include it from the host; the module itself
// is built with EXAMPLE_SUBSCRIBER_BUILD defined.
#pragma once

#include "hdcorvid/plugin.h"

#if defined(EXAMPLE_SUBSCRIBER_BUILD)
#define EXAMPLE_SUBSCRIBER_API __declspec(dllexport)
#else
#define EXAMPLE_SUBSCRIBER_API __declspec(dllimport)
#endif

// Readings above this many degrees raise the alarm.
constexpr int32_t kExampleAlarmCelsius = 30;

// Any thread. A new subscriber with one reference (null when out of memory). For each message
// it reads the Int32 field "Celsius", prints it, and sets the processing result to 1 when the
// reading is above kExampleAlarmCelsius, else 0.
extern "C" EXAMPLE_SUBSCRIBER_API hdcorvid::IMessageSubscriber* ZEL_CALL ExampleCreateSubscriber();
