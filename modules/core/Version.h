#pragma once

// The program's version, as the build gives it (the project version in the top CMakeLists.txt).
// Every request, user agent, crash dump and log header that names the version takes it from here.
#ifndef KEST_APP_VERSION
 #error "KEST_APP_VERSION must be defined by the build"
#endif

namespace Kest
{
inline constexpr const char* programVersion = KEST_APP_VERSION;
} // namespace Kest
