#pragma once

// TAVIO_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer, whichever
// compiler made it: GCC says so with __SANITIZE_ADDRESS__, clang (before 17)
// only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAVIO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAVIO_ADDRESS_SANITIZER
#define TAVIO_ADDRESS_SANITIZER 0
#endif
