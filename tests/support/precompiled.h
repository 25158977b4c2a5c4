// What nearly every test program includes: GoogleTest and the standard
// headers the suites and the core's headers share. tests/CMakeLists.txt
// compiles it once for the whole suite and every test program reuses it,
// which spares each source parsing GoogleTest anew. Each source still
// includes what it uses, as if this header did not exist.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
