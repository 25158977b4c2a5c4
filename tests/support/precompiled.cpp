// The source the suite's precompiled header is compiled beside
// (tests/CMakeLists.txt); it holds no code of its own.
#include "support/precompiled.h"
