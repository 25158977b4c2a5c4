// JSON of the pieces the binder does not know: the shared style handle and
// the integer-keyed size maps.
#include "core/workbook/model.h"

#include <atomic>
#include <cstring>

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

struct XlsxStyleRef::Shared {
  XlsxCellStyle style;
  std::atomic<uint32_t> handles{1};
};

XlsxStyleRef::XlsxStyleRef(XlsxCellStyle style) {
  if (!(style == default_style())) style_ = new Shared{std::move(style)};
}

XlsxStyleRef::XlsxStyleRef(const XlsxStyleRef& other) noexcept : style_(other.style_) {
  if (style_) style_->handles.fetch_add(1, std::memory_order_relaxed);
}

XlsxStyleRef& XlsxStyleRef::operator=(const XlsxStyleRef& other) noexcept {
  if (style_ != other.style_) {
    if (other.style_) other.style_->handles.fetch_add(1, std::memory_order_relaxed);
    release();
    style_ = other.style_;
  }
  return *this;
}

XlsxStyleRef& XlsxStyleRef::operator=(XlsxStyleRef&& other) noexcept {
  if (this != &other) {
    release();
    style_ = other.style_;
    other.style_ = nullptr;
  }
  return *this;
}

void XlsxStyleRef::release() noexcept {
  if (style_ && style_->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) delete style_;
  style_ = nullptr;
}

const XlsxCellStyle& XlsxStyleRef::get() const { return style_ ? style_->style : default_style(); }

XlsxCellStyle& XlsxStyleRef::edit() {
  if (!style_) {
    style_ = new Shared{};
  } else if (style_->handles.load(std::memory_order_acquire) > 1) {
    Shared* own = new Shared{style_->style};
    release();
    style_ = own;
  }
  return style_->style;
}

OptionalNumber& OptionalNumber::operator=(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  bits_ = b == kNone ? 0x7FF8'0000'0000'0000ull : b;
  return *this;
}

double OptionalNumber::operator*() const {
  double x;
  std::memcpy(&x, &bits_, sizeof x);
  return x;
}

double OptionalNumber::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return **this;
}

const std::string& OptionalText::value() const {
  if (!text_) throw std::bad_optional_access();
  return *text_;
}

}  // namespace tavro::xlsx

namespace tavro::json::detail {

Step Codec<xlsx::XlsxStyleRef>::read(Reader& r, xlsx::XlsxStyleRef& out) {
  xlsx::XlsxCellStyle style;
  if (auto s = Codec<xlsx::XlsxCellStyle>::read(r, style); !s) return s;
  out = xlsx::XlsxStyleRef(std::move(style));
  return {};
}

Step Codec<xlsx::XlsxCellMap>::read(Reader& r, xlsx::XlsxCellMap& out) {
  return read_map<std::string, xlsx::XlsxCell>(r, out);
}

Value Codec<xlsx::XlsxCellMap>::to_value(const xlsx::XlsxCellMap& v) {
  Object o;
  for (const auto& [key, cell] : v) o.emplace(key, Codec<xlsx::XlsxCell>::to_value(cell));
  return Value(std::move(o));
}

void Codec<xlsx::XlsxStyleRef>::write(std::string& out, const xlsx::XlsxStyleRef& v) {
  static const std::string default_text = [] {
    std::string text;
    write_sorted(text, xlsx::XlsxCellStyle{});
    return text;
  }();
  if (v.is_default()) {
    out += default_text;
    return;
  }
  // The last style written on this thread, compared by value: a handle's
  // address may be reused by another style once the first is gone.
  thread_local xlsx::XlsxCellStyle last_style;
  thread_local std::string last_text;
  const xlsx::XlsxCellStyle& style = v.get();
  if (last_text.empty() || !(style == last_style)) {
    last_text.clear();
    write_sorted(last_text, style);
    last_style = style;
  }
  out += last_text;
}

void Codec<xlsx::XlsxCellMap>::write(std::string& out, const xlsx::XlsxCellMap& v) {
  write_sorted_map(out, v);
}


}  // namespace tavro::json::detail
