/*
 * Tests the picture helpers: fitting a size inside a square side, shrinking by area averaging,
 * making a preview, encoding PNG under a byte cap and decoding base64 pictures into RGBA. Pictures
 * are built in memory as checkerboards whose exact pixel values make averages and round trips
 * checkable. One stored greyscale PNG checks that decoding expands grey to four channels.
 */
#include "clipboard/picture_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "clipboard/ocr.h"

namespace hv::clipboard {
namespace {

// Even squares ((x + y) even) are R 255, G 0 and odd squares are R 0, G 255; blue is 10 and alpha
// 255 everywhere. Averaging any 2 × 2 block therefore mixes two of each kind.
RgbaPicture checkerboard(std::uint32_t width, std::uint32_t height) {
  // std::size_t{width} widens before multiplying, so large sizes do not overflow 32-bit
  // arithmetic.
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
      auto* p = picture.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = v;
      p[1] = static_cast<std::uint8_t>(255 - v);
      p[2] = 10;
      p[3] = 255;
    }
  }
  return picture;
}

TEST(FitWithin, KeepsTheAspectRatioWithHalvesRoundedUp) {
  struct Case {
    std::uint32_t width, height, side, fitted_width, fitted_height;
  };
  // The longer side becomes side and the other is scaled and rounded. For example, 1920 × 1080 in
  // 360 gives 1080 × 360 / 1920 = 202.5, rounded to 203; 3841 × 10 in 3840 gives 9.997, rounded to
  // 10. A size already within the side is kept, and a short side never drops to 0 (100000 × 1
  // keeps height 1).
  const Case cases[] = {
      {360, 200, 360, 360, 200},      {720, 200, 360, 360, 100},  {200, 1000, 360, 72, 360},
      {1920, 1080, 360, 360, 203},    {100000, 1, 360, 360, 1},   {5000, 1000, 3840, 3840, 768},
      {3840, 3840, 3840, 3840, 3840}, {3841, 10, 3840, 3840, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in " << c.side);
    EXPECT_EQ(fit_within(c.width, c.height, c.side), std::make_pair(c.fitted_width, c.fitted_height));
  }
}

TEST(ReduceByAreaAverage, EveryPixelIsTheMeanOfTheAreaItCovers) {
  // 2 × 2 blocks of a checkerboard: two 255s and two 0s, 127.5 rounded up.
  const auto halved = reduce_by_area_average(checkerboard(720, 200), 360, 100);
  ASSERT_EQ(halved.pixels.size(), 360u * 100 * 4);
  for (std::size_t i = 0; i < halved.pixels.size(); i += 4) {
    ASSERT_EQ(halved.pixels[i], 128);
    ASSERT_EQ(halved.pixels[i + 1], 128);
    ASSERT_EQ(halved.pixels[i + 2], 10);
    ASSERT_EQ(halved.pixels[i + 3], 255);
  }
  // 3 × 1 into 2 × 1: the middle pixel is shared half and half. 255, 0, 255 → (255 + 0/2)/1.5 = 170.
  RgbaPicture row{3, 1, {255, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255}};
  const auto two = reduce_by_area_average(row, 2, 1);
  EXPECT_EQ(two.pixels, (std::vector<std::uint8_t>{170, 0, 0, 255, 170, 0, 0, 255}));
}

TEST(MakeImagePreview, FitsInto360AndRoundTripsAsPng) {
  // The 1920 × 1080 checkerboard shrinks to 360 × 203, the same as the fit_within case.
  const auto preview = make_image_preview(checkerboard(1920, 1080));
  ASSERT_TRUE(preview);
  const auto picture = decode_picture_base64(*preview);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 360u);
  EXPECT_EQ(picture->height, 203u);

  // 300 × 200 already fits within 360, so the preview is not resized and its pixels survive the
  // PNG round trip unchanged.
  const auto small = checkerboard(300, 200);
  const auto kept = decode_picture_base64(*make_image_preview(small));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pixels, small.pixels);
}

TEST(EncodePng, IsReadBackPixelExactAndStopsAtTheCap) {
  const auto picture = checkerboard(64, 48);
  const auto png = encode_png(picture);
  ASSERT_TRUE(png);
  const auto back = picture::decode_picture(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, picture.pixels);
  // The second argument is a byte cap. The exact encoded size is accepted and one byte less fails,
  // so the cap is inclusive.
  EXPECT_FALSE(encode_png(picture, png->size() - 1));
  EXPECT_TRUE(encode_png(picture, png->size()));
  // Three bytes cannot describe a 2 × 2 RGBA picture, which needs 16, so encoding refuses.
  EXPECT_FALSE(encode_png(RgbaPicture{2, 2, {1, 2, 3}}));
}

TEST(DecodePictureBase64, AGreyPngBecomesRgba) {
  std::ifstream in(HV_CLIPBOARD_TEST_DATA "/ocr_lines.png", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  const auto picture = decode_picture_base64(
      base::encode_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  ASSERT_TRUE(picture) << picture.error().message;
  EXPECT_EQ(picture->width, 520u);
  EXPECT_EQ(picture->height, 140u);
  EXPECT_EQ(picture->pixels.size(), 520u * 140 * 4);
  // A grey source expands to equal colour channels, and alpha is filled with 255 because grey has
  // no alpha.
  EXPECT_EQ(picture->pixels[0], picture->pixels[1]);
  EXPECT_EQ(picture->pixels[3], 255);
}

}  // namespace
}  // namespace hv::clipboard
