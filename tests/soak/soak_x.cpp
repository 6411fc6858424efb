// The soak's X helper, without a window manager on the server:
//   window PID   prints "WINDOW X Y WIDTH HEIGHT" of PID's mapped top-level window
//   top PID      status 0 when PID's window is the topmost mapped window
//   cover        maps a window over the whole screen, prints "ready", stays until killed
//   close PID    asks PID's windows to close (WM_DELETE_WINDOW), as a title bar's button does
//   ping         status 0 when the server answers a request
//   answer PID MS  status 0 when PID's window answers a _NET_WM_PING within MS milliseconds, as
//                its event loop does while it runs; prints the round trip in milliseconds
// Every command has the server's answer to its last request before it hangs up: a busy server
// that finds a request and the hang-up together drops the connection unread, and with it the
// request.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

xcb_connection_t* conn = nullptr;
xcb_screen_t* screen = nullptr;

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

bool has_pid(xcb_window_t w, uint32_t pid) {
  static const xcb_atom_t wm_pid = atom("_NET_WM_PID");
  auto* prop = xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  bool ours = prop && xcb_get_property_value_length(prop) == 4 &&
              *static_cast<uint32_t*>(xcb_get_property_value(prop)) == pid;
  std::free(prop);
  return ours;
}

bool mapped(xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, w), nullptr);
  bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return viewable;
}

// Children of the root, bottom first.
std::vector<xcb_window_t> top_levels() {
  std::vector<xcb_window_t> out;
  auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, screen->root), nullptr);
  if (tree == nullptr) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  out.assign(kids, kids + xcb_query_tree_children_length(tree));
  std::free(tree);
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: zarnik-soak-x window PID | top PID | cover | close PID | ping | answer PID MS\n");
  return 2;
}

// A WM_PROTOCOLS message to `w`, as a window manager sends it; the cookie tells whether the
// server took it (xcb_request_check).
xcb_void_cookie_t send_protocol(xcb_window_t w, const char* protocol, uint32_t stamp) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom(protocol);
  ev.data.data32[1] = stamp;
  ev.data.data32[2] = w;
  return xcb_send_event_checked(conn, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
}

// A round trip: once its answer is here, the server has handled every request sent before.
bool round_trip() {
  auto* focus = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr);
  const bool answered = focus != nullptr;
  std::free(focus);
  return answered;
}

xcb_window_t window_of(uint32_t pid) {
  for (xcb_window_t w : top_levels())
    if (has_pid(w, pid) && mapped(w)) return w;
  return XCB_WINDOW_NONE;
}

// The window sends the ping back to the root window, where this client listens for it.
int answer(uint32_t pid, long limit_ms) {
  const xcb_window_t w = window_of(pid);
  if (w == XCB_WINDOW_NONE) {
    std::fprintf(stderr, "zarnik-soak-x: no window of %u\n", pid);
    return 1;
  }
  const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, mask);
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t ping = atom("_NET_WM_PING");
  const auto start = std::chrono::steady_clock::now();
  const uint32_t stamp = static_cast<uint32_t>(start.time_since_epoch().count()) | 1u;
  // Unchecked: an error would come among the events this loop reads.
  xcb_discard_reply(conn, send_protocol(w, "_NET_WM_PING", stamp).sequence);
  xcb_flush(conn);
  const auto deadline = start + std::chrono::milliseconds(limit_ms);
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
      bool ours = false;
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        ours = m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == stamp;
      }
      std::free(e);
      if (ours) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(took.count()));
        return 0;
      }
    }
    if (xcb_connection_has_error(conn)) return 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 1;
    pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

namespace {

int run(const std::string& cmd, uint32_t pid, char** argv) {
  if (cmd == "ping") return round_trip() ? 0 : 1;
  if (cmd == "answer") return answer(pid, std::strtol(argv[3], nullptr, 10));
  if (cmd == "window") {
    const xcb_window_t w = window_of(pid);
    if (w == XCB_WINDOW_NONE) return 1;
    auto* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
    if (g == nullptr) return 1;
    std::printf("%u %d %d %u %u\n", w, g->x, g->y, g->width, g->height);
    std::free(g);
    return 0;
  }
  if (cmd == "top") {
    const auto kids = top_levels();
    for (auto k = kids.rbegin(); k != kids.rend(); ++k)
      if (mapped(*k)) return has_pid(*k, pid) ? 0 : 1;
    return 1;
  }
  if (cmd == "cover") {
    xcb_window_t w = xcb_generate_id(conn);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, w);
    if (!round_trip()) return 1;  // the map has happened
    std::printf("ready\n");
    std::fflush(stdout);
    pause();
    return 0;
  }
  // close: each message is checked, which waits for the server's answer to it.
  int sent = 0;
  for (xcb_window_t w : top_levels()) {
    if (!has_pid(w, pid) || !mapped(w)) continue;
    xcb_generic_error_t* error = xcb_request_check(conn, send_protocol(w, "WM_DELETE_WINDOW", XCB_CURRENT_TIME));
    if (error == nullptr) ++sent;
    std::free(error);
  }
  return sent > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  const bool needs_pid = cmd == "window" || cmd == "top" || cmd == "close";
  if (cmd == "answer" ? argc != 4 : needs_pid != (argc == 3) || (!needs_pid && cmd != "cover" && cmd != "ping"))
    return usage();
  const uint32_t pid = argc >= 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  int screen_no = 0;
  conn = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(conn)) {
    std::fprintf(stderr, "zarnik-soak-x: no X server\n");
    return 1;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_no; ++i) xcb_screen_next(&it);
  screen = it.data;

  int status = run(cmd, pid, argv);
  // Whatever the command sent has reached the server before the hang-up.
  if (!round_trip()) status = 1;
  xcb_disconnect(conn);
  return status;
}
