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


}  // namespace tavro::json::detail
