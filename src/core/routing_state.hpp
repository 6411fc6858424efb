#pragma once
// The routing page's state in AppState beside the stored lists: the list shown in mode system
// and the picker of running processes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

// Which stored list the page shows in mode system; the numbers are the window's appListKind.
enum class AppListKind : int { Excluded = 1, Included = 2 };

struct RunningProcess {
  struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, premultiplied
  };
  std::string name;
  std::string path;
  std::optional<Icon> icon;
  std::uint8_t kind = 0;  // 0 foreground, 1 background
};

struct ProcessPickerState {
  std::string search_text;
  std::string notice;
  std::shared_ptr<const std::vector<RunningProcess>> processes =
      std::make_shared<const std::vector<RunningProcess>>();
  std::uint64_t generation = 0;
  bool is_open = false;
  bool loading = false;
};

}  // namespace zarnik
