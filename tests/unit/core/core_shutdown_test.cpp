// The real client under a real X server: the window's close button ends the program with
// status 0 after the shut-down entries reach the journal file.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "unique_fd.hpp"

#include <xcb/xcb.h>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The literals are joined at compile time, so the macro must expand to a string literal.
const fs::path kClient = ZARNIK_BINARY_DIR "/src/zarnik-vpn";

// libxcb through dlopen: the test binary links no X library.
struct Xcb {
  // Members are initialised in the order of declaration, so the handle has to stay first: every
  // pointer below is looked up through it, and stays null if the library did not load.
  void* lib = ::dlopen("libxcb.so.1", RTLD_NOW);
// The type comes from the header through decltype, which does not evaluate its operand and so
// creates no link dependency. The member has the same name as the function, hence the leading
// "::".
#define XCB_FN(name) decltype(&::name) name = lib ? reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)) : nullptr;
  XCB_FN(xcb_connect)
  XCB_FN(xcb_connection_has_error)
  XCB_FN(xcb_disconnect)
  XCB_FN(xcb_get_setup)
  XCB_FN(xcb_setup_roots_iterator)
  XCB_FN(xcb_intern_atom)
  XCB_FN(xcb_intern_atom_reply)
  XCB_FN(xcb_query_tree)
  XCB_FN(xcb_query_tree_reply)
  XCB_FN(xcb_query_tree_children)
  XCB_FN(xcb_query_tree_children_length)
  XCB_FN(xcb_get_property)
  XCB_FN(xcb_get_property_reply)
  XCB_FN(xcb_get_property_value)
  XCB_FN(xcb_get_property_value_length)
  XCB_FN(xcb_send_event)
  XCB_FN(xcb_flush)
#undef XCB_FN
  bool ok() const { return lib && xcb_connect && xcb_send_event && xcb_flush; }
};

xcb_atom_t atom(Xcb& x, xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create the atom if it does not exist yet. The reply belongs to the
  // caller and is released with free.
  auto* r = x.xcb_intern_atom_reply(c, x.xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// Sends WM_DELETE_WINDOW to every window of the root whose _NET_WM_PID is pid; how many.
int close_windows_of(Xcb& x, xcb_connection_t* c, pid_t pid) {
  // Only the root window of the first screen is searched, and only its direct children.
  xcb_window_t root = x.xcb_setup_roots_iterator(x.xcb_get_setup(c)).data->root;
  xcb_atom_t wm_pid = atom(x, c, "_NET_WM_PID");
  xcb_atom_t protocols = atom(x, c, "WM_PROTOCOLS");
  xcb_atom_t del = atom(x, c, "WM_DELETE_WINDOW");
  auto* tree = x.xcb_query_tree_reply(c, x.xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return 0;
  int sent = 0;
  // The array lies inside the reply, so the tree may be freed only after the loop.
  xcb_window_t* kids = x.xcb_query_tree_children(tree);
  for (int i = 0; i < x.xcb_query_tree_children_length(tree); ++i) {
    // Asks for one 32-bit unit from offset 0. A window without the property gives a length of 0,
    // so the value is read only when exactly 4 bytes came back.
    auto* prop = x.xcb_get_property_reply(c, x.xcb_get_property(c, 0, kids[i], wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    bool ours = prop && x.xcb_get_property_value_length(prop) == 4 &&
                *static_cast<uint32_t*>(x.xcb_get_property_value(prop)) == static_cast<uint32_t>(pid);
    std::free(prop);
    if (!ours) continue;
    xcb_client_message_event_t ev{};
    // This message asks the program to close its window itself, as a window manager would; the
    // window is not destroyed from here.
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = kids[i];
    ev.type = protocols;
    ev.data.data32[0] = del;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it has selected.
    x.xcb_send_event(c, 0, kids[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    ++sent;
  }
  std::free(tree);
  // Requests are buffered, so without the flush the last events could stay in this process.
  x.xcb_flush(c);
  return sent;
}

// Stopped with SIGTERM (so Xvfb removes its lock file), SIGKILL after 2 s.
struct Child {
  pid_t pid = -1;
  ~Child() {
    // Must come before the kill: 0 would signal the caller's process group and -1 every process it
    // may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i, ::usleep(10000))
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(CoreShutdown, WindowCloseEndsTheProgramWithStatusZero) {
  Xcb x;
  if (!fs::exists(kClient) || !x.ok() || !fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs the client, Xvfb, libxcb";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd display_read(fds[0]), display_write(fds[1]);
  Child server;
  server.pid = ::fork();
  if (server.pid == 0) {
    // Until the exec, by number: the child never runs the owners' destructors.
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    // Xvfb picks a free display number and writes it with a newline to this descriptor, which
    // therefore has to survive the exec.
    std::string fd = std::to_string(fds[1]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
            nullptr);
    ::_exit(127);
  }
  // While the parent holds a write end, the read below never sees the end of the pipe and would
  // hang if Xvfb died early.
  display_write.reset();
  std::string number;
  char ch;
  while (::read(display_read.get(), &ch, 1) == 1 && ch != '\n') number.push_back(ch);
  display_read.reset();
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  // The text "7" read from the pipe becomes the display name ":7".
  std::string display = ":" + number;

  test::TempDir runtime, data;
  ::chmod(runtime.path().c_str(), 0700);
  // Declared after the folders and the server, so on any return the client is stopped first,
  // before its folders and display go away.
  Child client;
  client.pid = ::fork();
  if (client.pid == 0) {
    ::clearenv();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("ZARNIK_API_BASE", "https://127.0.0.1:9", 1);  // no service: the session step fails fast
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execl(kClient.c_str(), kClient.c_str(), nullptr);
    ::_exit(127);
  }
  xcb_connection_t* c = x.xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(x.xcb_connection_has_error(c), 0);
  int status = -1;
  // Its window appears some time after the start: asked to close until the program has ended.
  const bool exited = test::wait_until(
      [&] {
        // Finding no window yet is fine; the next round tries again.
        close_windows_of(x, c, client.pid);
        if (::waitpid(client.pid, &status, WNOHANG) != client.pid) return false;
        // The process has been reaped and its number may be reused, so the destructor must not
        // signal it.
        client.pid = -1;
        return true;
      },
      30s);
  x.xcb_disconnect(c);
  ASSERT_TRUE(exited) << "the client did not end after its window was closed";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read after the exit, so nothing can still be writing. The path lies under the XDG_DATA_HOME
  // given to the client.
  std::string journal = test::read_file(data.path() / "zarnik-vpn" / "Logs" / "journal.jsonl");
  EXPECT_NE(journal.find("\"event\":\"shutdown_requested\""), std::string::npos) << journal;
  // The outcome is part of the event text and not a key of its own.
  EXPECT_NE(journal.find("\"event\":\"shutdown_finished outcome=ok\""), std::string::npos) << journal;
}

}  // namespace
}  // namespace zarnik
