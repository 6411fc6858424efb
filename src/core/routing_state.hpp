#pragma once
// The routing page's state in AppState beside the stored lists.
namespace zarnik {

// Which stored list the page shows in mode system; the numbers are the window's appListKind.
enum class AppListKind : int { Excluded = 1, Included = 2 };

}  // namespace zarnik
