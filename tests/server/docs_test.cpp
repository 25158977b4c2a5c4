// The reference in docs/ names every route the service answers and every
// batch command the batch route takes, so a new one cannot go undescribed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/calc/calc.h"

namespace {

std::string read_source(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(TAVRO_DOCS_SOURCE_DIR) / relative, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Docs, NameEveryRouteOfTheTable) {
  const std::string table = read_source("core/server/routes.cpp");
  const std::string api = read_source("docs/api.md");
  const std::regex row(R"re(\{"(GET|POST)", "(/api/[^"]+)")re");
  size_t routes = 0;
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    ++routes;
    const std::string method = (*it)[1];
    const std::string path = (*it)[2];
    // Each route has a heading of its own: "### GET /api/..." (a heading may
    // name several routes that share their body and reply).
    const std::regex heading(
        "\n### [^\n]*" + method + " [^\n]*`" +
        std::regex_replace(path, std::regex(R"([.?+*()\[\]{}|^$\\])"), R"(\$&)") + "`");
    EXPECT_TRUE(std::regex_search(api, heading))
        << method << " " << path << " has no heading in docs/api.md";
  }
  EXPECT_GT(routes, 0u) << "no route rows found in core/server/routes.cpp";
  // The event stream is answered before the table.
  EXPECT_NE(api.find("`/api/vorla/stream`"), std::string::npos);
}

TEST(Docs, DescribeEveryBatchCommand) {
  const std::string batch = read_source("docs/batch.md");
  const auto spec = json_union(std::type_identity<tavro::calc::XlsxBatchCommand>{});
  for (std::string_view op : spec.tags) {
    EXPECT_NE(batch.find("## `" + std::string(op) + "`"), std::string::npos)
        << op << " has no section in docs/batch.md";
  }
}

}  // namespace
