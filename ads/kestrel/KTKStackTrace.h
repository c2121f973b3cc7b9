#pragma once
// The current thread's call stack as text, for the signals component's own
// use: one line per return address, numbered from 0, each naming the image
// (file name), the address and the function ("??" where unknown):
//   "#0  libtavio_kestrel.so                 0x7f12345678 ads::kestrel::Foo()"
// Lines are joined with "\n". Any thread.

#include <string>

namespace ads::kestrel {

std::string KTKStackTrace();

}  // namespace ads::kestrel
