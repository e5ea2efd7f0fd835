/*
 * Compares the text that AppendBanner builds with a full copy, then checks its line structure and
 * its colour codes separately. Every test appends to a fresh string, so nothing is printed to a
 * console. The Colourer is made with descriptor -1 and colour is off until a test enables it.
 */
#include "web/log/banner.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/colour.h"

namespace porch::web {
namespace {

// clang-format off
constexpr char kPlainBanner[] =
    "\n"
    R"( _ __   ___  _ __ ___| |__)" "\n"
    R"(| '_ \ / _ \| '__/ __| '_ \)" "\n"
    R"(| |_) | (_) | | | (__| | | |)" "\n"
    R"(| .__/ \___/|_|  \___|_| |_| v0.1.0)" "\n"
    "Small, exact, fast web server for one site\n"
    "https://porch.invalid/docs\n"
    "_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_\n"
    "===========================================\n";
// clang-format on

TEST(BannerTest, PlainWhenColourIsOff) {
  Colourer c(-1);
  ASSERT_FALSE(c.enabled());
  std::string out;
  AppendBanner(out, c);
  EXPECT_EQ(out, kPlainBanner);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(BannerTest, ShapeOfTheLines) {
  Colourer c(-1);
  std::string out;
  AppendBanner(out, c);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), '\n');
  EXPECT_EQ(out.back(), '\n');
  // A line feed, four drawing lines, tagline, address, two closing lines.
  std::vector<std::string> lines;
  // Starts after the opening line feed, which was checked above, so that it does not count as an
  // empty line.
  size_t start = 1;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 8u);
  const std::string label = std::string(" ").append(kVersion);
  // Index 3 is the last drawing row, the one that carries the version after a space.
  EXPECT_EQ(lines[3].substr(lines[3].size() - label.size()), label);
  for (const std::string& l : lines) {
    // The bounds admit space to "~" only, so a tab, an escape or a non-ASCII byte in the art would
    // fail.
    for (char ch : l) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << l;  // ASCII drawing
  }
}

TEST(BannerTest, VersionRedAndAddressBlueWhenColourIsOn) {
  Colourer c(-1);
  // Colour is forced on, so the outcome does not depend on where the tests run.
  c.Enable(true);
  std::string out;
  AppendBanner(out, c);
  EXPECT_NE(out.find(R"(| .__/ \___/|_|  \___|_| |_| )"
                     "\x1b[31mv0.1.0\x1b[0m\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n\x1b[34mhttps://porch.invalid/docs\x1b[0m\n"), std::string::npos) << out;
  // Nothing else is coloured.
  size_t escapes = 0;
  for (char ch : out) escapes += ch == '\x1b';
  // Two coloured texts, each with one opening code and one reset, make four escape bytes; a fifth
  // would mean that something else was coloured.
  EXPECT_EQ(escapes, 4u);
}

TEST(BannerTest, VersionLabel) { EXPECT_EQ(kVersion, "v0.1.0"); }

}  // namespace
}  // namespace porch::web
