#include "web/log/banner.h"

namespace porch::web {
namespace {

// The name drawn in four rows; the version label follows the last row.
constexpr std::string_view kDrawing[4] = {
    R"( _ __   ___  _ __ ___| |__)",
    R"(| '_ \ / _ \| '__/ __| '_ \)",
    R"(| |_) | (_) | | | (__| | | |)",
    R"(| .__/ \___/|_|  \___|_| |_|)",
};

constexpr std::string_view kTagline = "Small, exact, fast web server for one site";
constexpr std::string_view kDocs = "https://porch.invalid/docs";

// A porch railing under the texts.
constexpr std::string_view kClosing[2] = {
    "_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_|_",
    "===========================================",
};

}  // namespace

void AppendBanner(std::string& out, const Colourer& colourer) {
  out += '\n';
  for (size_t i = 0; i < 4; ++i) {
    out += kDrawing[i];
    if (i == 3) {
      out += ' ';
      colourer.Append(out, kVersion, Colour::kRed);
    }
    out += '\n';
  }
  out += kTagline;
  out += '\n';
  colourer.Append(out, kDocs, Colour::kBlue);
  out += '\n';
  for (std::string_view line : kClosing) {
    out += line;
    out += '\n';
  }
}

}  // namespace porch::web
