// The calling convention of the host's component interfaces and of the module's exports:
// __stdcall on 32-bit Windows, the platform's default elsewhere.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define TW_HOSTCALL __stdcall
#else
#define TW_HOSTCALL
#endif

#if defined(_WIN32)
#define TW_EXPORT extern "C" __declspec(dllexport)
#else
#define TW_EXPORT extern "C" __attribute__((visibility("default")))
#endif
