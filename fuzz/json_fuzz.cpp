// Any input ends in a value or an error; a value written and read again is
// the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/util/json.h"
#include "core/util/json_bind.h"

namespace {
struct Item {
  std::string name;
  std::optional<uint32_t> size;
  std::vector<std::string> tags;
};
constexpr auto json_record(std::type_identity<Item>) {
  using namespace tavro::json;
  return record<Item>("Item", field("name", &Item::name), field("size", &Item::size),
                      field("tags", &Item::tags, Presence::kDefault));
}
struct Shape {
  double x = 0;
};
constexpr auto json_record(std::type_identity<Shape>) {
  return tavro::json::record<Shape>("Doc::Shape", tavro::json::field("x", &Shape::x));
}
using Node = std::variant<Item, Shape>;
constexpr auto json_union(std::type_identity<Node>) {
  return tavro::json::tagged_union<Node>("kind", "Doc", {"item", "shape"});
}
struct Doc {
  std::vector<Node> nodes;
  std::map<std::string, std::string> meta;
};
constexpr auto json_record(std::type_identity<Doc>) {
  using namespace tavro::json;
  return record<Doc>("Doc", field("nodes", &Doc::nodes),
                     field("meta", &Doc::meta, Presence::kDefault));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tavro::json::parse(text);
  if (value) {
    auto again = tavro::json::parse(tavro::json::to_string(*value));
    if (!again || !(*again == *value)) std::abort();
    (void)tavro::json::to_pretty_string(*value);
  }
  auto doc = tavro::json::from_json<Doc>(text);
  if (doc) {
    auto again = tavro::json::from_json<Doc>(tavro::json::to_json(*doc));
    if (!again) std::abort();
  }
  return 0;
}
