// Pictures: every PNG colour type, depth, transparency and interlacing comes
// out as 8-bit RGB flattened on white; JPEG frame headers are found by the
// marker walk; anything else, web addresses and paths included, gives nothing.
#include <gtest/gtest.h>

#include "core/pdf/pdf.h"
#include "core/util/base64.h"
#include "pdf_test_util.h"

namespace tavro::pdf {
namespace {

using namespace tavro::pdf::testing;

// Takes int values because most byte values above 127 could not be written in a braced list of
// char without a narrowing error.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

std::string uri(const std::string& data) { return "data:image/png;base64," + base64_encode(data); }

// Each row gives raw samples and the RGB bytes they must become. Half-transparent red with alpha
// 128 keeps 255 in red, while green and blue become 255 * 127 / 255 = 127 from the white behind. A
// 16-bit sample keeps its high byte, so 0x8000 becomes 128. One-bit grey is read from the top bit,
// so 101 is white, black, white.
TEST(PdfImage, PngLayoutsFlattenOnWhite) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::string rgb;
  } cases[] = {
      {"rgba half red",
       {.width = 3,
        .height = 1,
        .colour_type = 6,
        .rows = {bytes({255, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255})}},
       bytes({255, 127, 127, 255, 255, 255, 10, 20, 30})},
      {"rgb 16-bit",
       {.width = 1,
        .height = 1,
        .bit_depth = 16,
        .colour_type = 2,
        .rows = {bytes({0xFF, 0xFF, 0x80, 0x00, 0x00, 0x10})}},
       bytes({255, 128, 0})},
      {"grey",
       {.width = 2, .height = 1, .colour_type = 0, .rows = {bytes({0, 200})}},
       bytes({0, 0, 0, 200, 200, 200})},
      {"grey 1-bit",
       {.width = 3, .height = 1, .bit_depth = 1, .colour_type = 0, .rows = {bytes({0b10100000})}},
       bytes({255, 255, 255, 0, 0, 0, 255, 255, 255})},
      {"grey alpha",
       {.width = 1, .height = 1, .colour_type = 4, .rows = {bytes({0, 128})}},
       bytes({127, 127, 127})},
      {"palette",
       {.width = 2,
        .height = 1,
        .colour_type = 3,
        .palette = bytes({255, 0, 0, 0, 0, 255}),
        .rows = {bytes({1, 0})}},
       bytes({0, 0, 255, 255, 0, 0})},
      {"palette with transparent entry",
       {.width = 2,
        .height = 1,
        .colour_type = 3,
        .palette = bytes({255, 0, 0, 0, 0, 255}),
        .trns = bytes({0}),
        .rows = {bytes({0, 1})}},
       bytes({255, 255, 255, 0, 0, 255})},
      {"rgb with transparent colour",
       {.width = 2,
        .height = 1,
        .colour_type = 2,
        .trns = bytes({0, 0, 0, 0, 0, 0}),
        .rows = {bytes({0, 0, 0, 9, 9, 9})}},
       bytes({255, 255, 255, 9, 9, 9})},
  };
  // The two trns forms differ. For a palette it lists alpha per entry, and the single byte here
  // makes entry 0 transparent while entry 1, having none, stays opaque. For RGB it is one colour
  // of three 16-bit samples, so black pixels turn white and 9, 9, 9 is kept.
  for (const auto& c : cases) {
    auto image = decode_data_uri_to_pdf_image(uri(write_png(c.spec)));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->color_space, "/DeviceRGB");
    EXPECT_EQ(image->filter, "/FlateDecode");
    EXPECT_EQ(image->bits_per_component, 8);
    EXPECT_EQ(image->width, c.spec.width);
    // Compares the inflated pixels, so the compression of the stored data may change without
    // breaking the test.
    EXPECT_EQ(inflate_all(image->data), c.rgb) << c.name;
  }
}

TEST(PdfImage, InterlacedPngReadsLikeTheSequentialOne) {
  // Neither side is a multiple of 8, so the interlacing passes end in partial blocks: the first
  // pass holds only 2 by 2 pixels.
  PngSpec s{.width = 11, .height = 9, .colour_type = 2};
  for (uint32_t y = 0; y < s.height; ++y) {
    std::string row;
    // Red follows the column and green the row, so a pixel put in the wrong place changes the
    // result. The largest values are 200, 200 and 126, which fit in a byte.
    for (uint32_t x = 0; x < s.width; ++x)
      row += bytes({int(x * 20), int(y * 25), int((x + y) * 7)});
    s.rows.push_back(row);
  }
  auto plain = decode_data_uri_to_pdf_image(uri(write_png(s)));
  s.interlaced = true;
  auto laced = decode_data_uri_to_pdf_image(uri(write_png(s)));
  ASSERT_TRUE(plain && laced);
  EXPECT_EQ(inflate_all(plain->data), inflate_all(laced->data));
  // Equal results could both be cut short, so the size is checked too: 11 * 9 * 3 = 297 bytes.
  EXPECT_EQ(inflate_all(plain->data).size(), 11u * 9 * 3);
}

TEST(PdfImage, RefusedInputs) {
  const std::string png = solid_png(2, 2, 1, 2, 3);
  std::string corrupt = png;
  // A PNG ends with a 12-byte IEND chunk, so the byte 20 from the end lies in front of it, and the
  // damage falls on something the decoder has to check.
  corrupt[corrupt.size() - 20] ^= 0x55;
  // The header announces 400,000,000 pixels, but no rows are supplied. The picture stays small on
  // disk, and the refusal must come from the announced size.
  const std::string huge =
      write_png({.width = 20000, .height = 20000, .colour_type = 0, .rows = {}});
  const char* cases[] = {
      "",
      "   ",
      "https://example.com/a.png",
      "http://127.0.0.1/a.png",
      "data:image/svg+xml,<svg/>",
      "file:///etc/hostname",
      "/etc/hostname",
      "C:\\Users\\a.png",
      "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
  };
  for (const char* c : cases) EXPECT_FALSE(decode_data_uri_to_pdf_image(c)) << c;
  EXPECT_FALSE(decode_data_uri_to_pdf_image(uri(corrupt)));
  EXPECT_FALSE(decode_data_uri_to_pdf_image(uri(huge))) << "over the decoding limit";
  std::string unpadded = base64_encode(png);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Without padding, Base64 whose length is a multiple of 4 is still complete, so a refusal is
  // expected only when padding was really removed.
  if (unpadded.size() % 4 != 0) {
    EXPECT_FALSE(decode_data_uri_to_pdf_image(unpadded));
  }
  // Accepted forms: the MIME type is ignored, bare Base64, Base64 in lines.
  EXPECT_TRUE(decode_data_uri_to_pdf_image("data:image/jpeg;base64," + base64_encode(png)));
  EXPECT_TRUE(decode_data_uri_to_pdf_image(base64_encode(png)));
  std::string lines = base64_encode(png);
  // The later position is filled first, so the break at 4 does not move the place meant for the
  // one at 8.
  lines.insert(8, "\n");
  lines.insert(4, "\r\n ");
  EXPECT_TRUE(decode_data_uri_to_pdf_image("data:image/png;base64," + lines));
}

// A JPEG skeleton: SOI, optional segments, a frame header, EOI.
std::string jpeg(int sof, int precision, int components, const std::string& before = "") {
  std::string s = bytes({0xFF, 0xD8}) + before;
  // The segment length counts itself, precision, height, width and the component count, eight
  // bytes in all, plus three per component: 17 for three components. Height 20 comes before width
  // 30, so swapped sides would show. No scan data follows, since the tests need only the headers.
  s += bytes({0xFF, sof, 0, 8 + 3 * components, precision, 0, 20, 0, 30, components});
  for (int i = 0; i < components; ++i) s += bytes({i + 1, 0x11, 0});
  return s + bytes({0xFF, 0xD9});
}

TEST(PdfImage, JpegFrameHeaders) {
  // Both segment lengths include their own two bytes: 14 is 2 + 5 for the name + 7, and 16 is 2 +
  // 4 + 10. With four components the Adobe marker means inverted inks, hence the reversed decode
  // array; the same frame without it gets none.
  const std::string adobe = bytes({0xFF, 0xEE, 0, 14}) + "Adobe" + bytes({0, 100, 0, 0, 0, 0, 2});
  const std::string app0 = bytes({0xFF, 0xE0, 0, 16}) + "JFIF" + std::string(10, '\0');
  struct Case {
    std::string data;
    bool ok;
    std::string space, decode;
  } cases[] = {
      {jpeg(0xC0, 8, 3, app0), true, "/DeviceRGB", ""},
      {jpeg(0xC2, 8, 1), true, "/DeviceGray", ""},
      {jpeg(0xC1, 8, 4), true, "/DeviceCMYK", ""},
      {jpeg(0xC0, 8, 4, adobe), true, "/DeviceCMYK", "[1 0 1 0 1 0 1 0]"},
      {jpeg(0xC0, 8, 3, bytes({0xFF, 0xFF, 0xFF}) + app0), true, "/DeviceRGB", ""},
      // What PDF 1.4 readers cannot draw: 12-bit, arithmetic coding, lossless.
      {jpeg(0xC1, 12, 3), false, "", ""},
      {jpeg(0xC9, 8, 3), false, "", ""},
      {jpeg(0xCA, 8, 3), false, "", ""},
      {jpeg(0xC3, 8, 3), false, "", ""},
      {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}), false, "", ""},
      {bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1}), false, "", ""},
  };
  // The data is passed as bare Base64, so the format must be recognised from the bytes. Extra FF
  // bytes before a marker are fill and are skipped. A segment length of 0x1000 that runs past the
  // end, or a frame header cut off inside its height, gives no image.
  for (const auto& c : cases) {
    auto image = decode_data_uri_to_pdf_image(base64_encode(c.data));
    ASSERT_EQ(image.has_value(), c.ok) << c.space << " " << c.data.size();
    // The assertion above has already matched presence with the table, so an absent image here is
    // an expected refusal.
    if (!image) continue;
    EXPECT_EQ(image->color_space, c.space);
    EXPECT_EQ(image->decode, c.decode);
    EXPECT_EQ(image->filter, "/DCTDecode");
    EXPECT_EQ(image->width, 30u);
    EXPECT_EQ(image->height, 20u);
    EXPECT_EQ(image->data, c.data) << "passed through unchanged";
  }
}

// Covers what the skeletons cannot: a complete JPEG goes through the decoder, into a page and back
// out as pixels drawn by an independent reader.
TEST(PdfImage, RealJpegRendersInPoppler) {
  if (!have_readers()) TAVRO_SKIP_OR_FAIL() << "poppler-utils missing";
  // A JPEG written by poppler's own encoder from one of our pages.
  const fs::path dir = scratch_dir("jpeg");
  PdfRenderContext ctx;
  auto src = assemble_pdf_document("j", "", "",
                                   {{40, 40, "0.000 0.600 0.000 rg 0 0 40 40 re f\n", {}}}, ctx);
  ASSERT_TRUE(src);
  write_file(dir / "src.pdf", *src);
  // At 72 dots per inch the 40-point page becomes 40 by 40 pixels. The singlefile option leaves
  // the page number out of the name, so the file is green.jpg as read below. The test stops on
  // failure because that file would be absent.
  ASSERT_EQ(run("pdftoppm -jpeg -r 72 -singlefile " + quote((dir / "src.pdf").string()) + " " +
                quote((dir / "green").string()))
                .status,
            0);
  auto image = decode_data_uri_to_pdf_image("data:image/jpeg;base64," +
                                            base64_encode(read_file(dir / "green.jpg")));
  ASSERT_TRUE(image);
  ctx.images.push_back(*image);
  // The matrix scales the unit-square image to 80 points and moves it by 10, leaving a margin of
  // 10 points on each side of the page. Im1 is index 0 because the context held no images before.
  auto out = assemble_pdf_document(
      "j", "", "", {{100, 100, "q 80 0 0 80 10 10 cm /Im1 Do Q\n", {{"Im1", 0}}}}, ctx);
  ASSERT_TRUE(out);
  write_file(dir / "out.pdf", *out);
  EXPECT_EQ(run("qpdf --check " + quote((dir / "out.pdf").string())).status, 0);
  const Raster r = rasterise(dir / "out.pdf", 1, 72);
  ASSERT_GT(r.width, 0);
  // The centre lies inside the picture. Its green was 0.6, about 153 of 255, but JPEG is lossy, so
  // the bounds are loose. The point at 0.02 lies in the margin and must be exactly white.
  const auto px = r.at(0.5, 0.5);
  EXPECT_LT(px[0], 60);
  EXPECT_GT(px[1], 120);
  EXPECT_EQ(r.at(0.02, 0.02), (std::array<int, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace tavro::pdf
