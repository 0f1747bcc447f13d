#pragma once

#include <string>
#include <string_view>

namespace tavro::cli {

// The two-line header every screen starts with: the product title, then the version
// and the working directory. Read afresh on each call, so a changed (or removed)
// working directory shows at once. With a window width, the second line wraps within
// it: the directory is a path the user may copy, never cut.
std::string RenderHeader(int width = 0);

// The same with other build values, for checking how they are shown.
std::string RenderHeaderFor(std::string_view version, std::string_view commit, int width = 0);

// "v<version>", with " (<first 7 of commit>)" when the commit is a longer hash.
std::string HeaderVersionText(std::string_view version, std::string_view commit);

}  // namespace tavro::cli
