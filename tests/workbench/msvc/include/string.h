// Standing in for the C runtime's <string.h> in the freestanding MSVC-mode build of the
// example subscriber module, which links no C runtime: freestanding.cpp defines these.
#pragma once

#include <stddef.h>

extern "C" {
void* memcpy(void* target, const void* source, size_t count);
void* memmove(void* target, const void* source, size_t count);
void* memset(void* target, int value, size_t count);
int memcmp(const void* left, const void* right, size_t count);
int strcmp(const char* left, const char* right);
}
