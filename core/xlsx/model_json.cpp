// JSON of the pieces the binder does not know: the shared style handle and
// the integer-keyed size maps.
#include "core/xlsx/model.h"

#include "core/util/number_text.h"

namespace tavro::xlsx {

std::string default_chart_type() { return "bar"; }
std::string default_cf_color() { return "#10B981"; }

namespace {
const XlsxCellStyle& default_style() {
  static const XlsxCellStyle style;
  return style;
}
}  // namespace

XlsxStyleRef::XlsxStyleRef(XlsxCellStyle style) {
  if (!(style == default_style())) style_ = std::make_shared<XlsxCellStyle>(std::move(style));
}

const XlsxCellStyle& XlsxStyleRef::get() const { return style_ ? *style_ : default_style(); }

XlsxCellStyle& XlsxStyleRef::edit() {
  if (!style_) {
    style_ = std::make_shared<XlsxCellStyle>();
  } else if (style_.use_count() > 1) {
    style_ = std::make_shared<XlsxCellStyle>(*style_);
  }
  return *style_;
}

}  // namespace tavro::xlsx

namespace tavro::json::detail {

Step Codec<xlsx::XlsxStyleRef>::read(Reader& r, xlsx::XlsxStyleRef& out) {
  xlsx::XlsxCellStyle style;
  if (auto s = Codec<xlsx::XlsxCellStyle>::read(r, style); !s) return s;
  out = xlsx::XlsxStyleRef(std::move(style));
  return {};
}

// As the binder's map codec: a repeated key keeps its last value.
Step Codec<xlsx::XlsxCellMap>::read(Reader& r, xlsx::XlsxCellMap& out) {
  auto c = r.peek_after_ws();
  if (c != '{') {
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    return std::unexpected(r.invalid_type(expected));
  }
  if (auto s = r.enter(); !s) return s;
  r.eat();
  out.clear();
  Step result = [&]() -> Step {
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto s = r.colon(); !s) return s;
      xlsx::XlsxCell cell;
      if (auto s = Codec<xlsx::XlsxCell>::read(r, cell); !s) return s;
      out.insert_or_assign(key, std::move(cell));
    }
  }();
  r.leave();
  if (!result) {
    r.settle_object();
    return std::unexpected(r.fix(std::move(result.error())));
  }
  if (auto s = r.end_object(); !s) return std::unexpected(r.fix(s.error()));
  return {};
}

Value Codec<xlsx::XlsxCellMap>::to_value(const xlsx::XlsxCellMap& v) {
  Object o;
  for (const auto& [key, cell] : v) o.emplace(key, Codec<xlsx::XlsxCell>::to_value(cell));
  return Value(std::move(o));
}


}  // namespace tavro::json::detail
