/*
 * Builds the helper's coded failures from one table of texts and reads the caller's input. Each
 * failure takes its text through helper_message, and one with a cause is cut at the text's %w
 * mark. read_input shares two objects with the supervisor's flow: a slot that takes the profile or
 * an error, and a context it cancels once the caller asks to stop.
 */
#include "supervisor/protocol.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "base/inherited.hpp"
#include "base/report.hpp"

namespace zarnik::helper {
namespace {
using helper_protocol::CodeEntry;
// The messages the helper writes for its codes (Russian, as the client shows them when it has
// no text of its own for a code).
constexpr std::array<CodeEntry<std::string_view>, helper_protocol::kCodeCount> kMessages{{
    {Code::admin_required, "Для создания системного VPN требуется разрешение администратора."},
    {Code::regular_session, "Запустите Зарник! VPN из обычного сеанса Ubuntu."},
    {Code::user_missing, "Не удалось определить пользователя Ubuntu."},
    {Code::regular_user, "Для запуска VPN нужно войти в сеанс обычного пользователя."},
    {Code::profile_missing, "Не получен профиль VPN."},
    {Code::interface_failed, "Не удалось создать VPN-интерфейс Ubuntu: %w"},
    {Code::core_prepare_failed, "Не удалось подготовить запуск ядра VPN."},
    {Code::core_start_failed, "Не удалось запустить ядро VPN."},
    {Code::core_start_timeout, "Ядро VPN не запустилось вовремя."},
    {Code::profile_unsupported, "Получен неподдерживаемый профиль VPN."},
    {Code::core_tunnel_failed, "Ядро не смогло открыть VPN-туннель."},
    {Code::network_config_failed, "Не удалось настроить маршруты или DNS VPN: %w"},
    {Code::server_unreachable, "Сервер не отвечает через VPN. Выберите другую локацию."},
    {Code::disconnected, "VPN-соединение завершилось."},
    {Code::install_unsafe, "Программа VPN установлена с небезопасными правами доступа: %w"},
    {Code::descriptor_limit, "Предел числа открытых файлов слишком мал для VPN: %w"},
    {Code::resource_limit, "Предел ресурсов процесса слишком мал для VPN: %w"},
}};
static_assert(helper_protocol::covers_every_code(kMessages));
}  // namespace

// The code's number is the index, so the table's entries must stand in the order of the enum's
// values; one out of place would give another code's text.
std::string_view helper_message(Code c) { return kMessages[static_cast<std::size_t>(c)].value; }

Failure helper_error(Code c) {
  return coded(std::string(helper_protocol::code_word(c)), plain(std::string(helper_message(c))));
}

Failure helper_error(Code c, Failure cause) {
  std::string_view m = helper_message(c);
  // The prefix is what stands before the mark: a text ending in "Ubuntu: %w" gives one ending in
  // "Ubuntu: ". Without a mark, find returns npos and the whole text is the prefix.
  auto w = m.find("%w");
  std::string prefix(m.substr(0, w));
  return coded(std::string(helper_protocol::code_word(c)), prefix, std::move(cause));
}

Failure short_of_resources(const Failure& cause) {
  report(cause.text);
  if (cause.limit >= 0) return limit_failure(cause.limit, soft_limit(cause.limit));
  return helper_error(Code::core_prepare_failed);
}

Failure limit_failure(int resource, rlim_t allowed) {
  return helper_error(Code::resource_limit, plain(limit_cause(resource, allowed)));
}

namespace {
bool blank(std::string_view s) {
  for (char ch : s)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f') return false;
  return true;
}
}  // namespace

void read_input(int fd, std::shared_ptr<Slot<Input>> out, std::shared_ptr<Context> stop) {
  std::string buf;
  buf.reserve(4096);
  // Off the thread's stack, which is small.
  constexpr std::size_t kChunk = 65536;
  std::vector<char> chunk_buf(kChunk);
  char* const chunk = chunk_buf.data();
  std::optional<std::string> line;
  bool ended = false;
  // The first line, newline included, must fit into kMaxProfileLine bytes.
  while (!line && !ended) {
    ssize_t n = ::read(fd, chunk, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      if (!buf.empty() && buf.size() < kMaxProfileLine) line = buf;
      break;
    }
    // Earlier bytes held no newline, or the loop would have ended, so the search starts at the new
    // ones.
    std::size_t before = buf.size();
    buf.append(chunk, static_cast<std::size_t>(n));
    auto nl = buf.find('\n', before);
    if (nl != std::string::npos) {
      // The newline may come in the same read that passes the limit: at index kMaxProfileLine - 1
      // the line still fits, at kMaxProfileLine it is refused.
      if (nl + 1 > kMaxProfileLine) {
        ended = true;
        break;
      }
      line = buf.substr(0, nl);
      // What follows the newline stays for the stop check below: "profile\nstop\n" in one read
      // leaves "stop\n", which cancels at once.
      buf.erase(0, nl + 1);
    } else if (buf.size() >= kMaxProfileLine) {
      ended = true;  // over-long: as if no line came
    }
  }
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  if (!line || blank(*line)) {
    out->put(Input{std::nullopt, helper_error(Code::profile_missing)});
    return;
  }
  // The profile goes out before any cancel, so the slot holds it even when the stop request came
  // along with it.
  out->put(Input{std::move(*line), std::nullopt});
  // Anything further (a line, the end, an error) is the stop request.
  if (ended || buf.find('\n') != std::string::npos) {
    stop->cancel();
    return;
  }
  // Bytes without a newline count too: once kMaxProfileLine of them follow the first line, they
  // are taken as the stop request.
  std::size_t pending = buf.size();
  for (;;) {
    ssize_t n = ::read(fd, chunk, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending += static_cast<std::size_t>(n);
    if (std::string_view(chunk, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos ||
        pending >= kMaxProfileLine)
      break;
  }
  stop->cancel();
}

}  // namespace zarnik::helper
