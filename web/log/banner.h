// The start-up banner: the name drawn in four rows with the version label,
// the tagline, the documentation address and a railing, as printed to the
// console before the server listens. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/colour.h"

namespace porch::web {

// The version label, "v0.1.0".
inline constexpr std::string_view kVersion = "v0.1.0";

// Appends the start-up banner (colours through `colourer`).
void AppendBanner(std::string& out, const Colourer& colourer);

}  // namespace porch::web
