// GoogleTest, which every test program includes. tests/CMakeLists.txt
// compiles it once for the whole suite and every test program reuses it,
// which spares each source parsing it anew. It holds GoogleTest alone: with
// GCC a larger precompiled header costs more to load than the standard
// headers it would spare. Each source still includes what it uses, as if
// this header did not exist.
#pragma once

#include <gtest/gtest.h>
