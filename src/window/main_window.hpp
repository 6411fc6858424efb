#pragma once
// The typed accessor of the main window: one setter or getter per contract property, made from
// the contract table. Main thread only.
#include "window/contract.hpp"
#include "window/row_model.hpp"

#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QQmlEngine;

namespace zarnik {
struct SupportHistory;
}

namespace zarnik::window {

template <PropType T> struct CppTypeOf;
template <> struct CppTypeOf<PropType::Bool> { using type = bool; };
template <> struct CppTypeOf<PropType::Int> { using type = int; };
template <> struct CppTypeOf<PropType::Float> { using type = double; };
template <> struct CppTypeOf<PropType::Text> { using type = QString; };
template <> struct CppTypeOf<PropType::Image> { using type = QImage; };
template <> struct CppTypeOf<PropType::Model> { using type = RowSet; };

// A handler of a window callback: the signal's arguments in, a value out (only
// buildReportText returns one).
using CallbackHandler = std::function<QVariant(const QVariantList& args)>;

class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // Builds the window from the QML module (hidden until show()); on failure the error text.
  static std::shared_ptr<MainWindow> create(QQmlEngine& engine, QString* error);
  // Wraps a root object made elsewhere (tests).
  static std::shared_ptr<MainWindow> wrap(QObject* root);
  ~MainWindow();

  QObject* root() const { return root_; }
  QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(root_.data()); }
  bool alive() const { return !root_.isNull(); }
  // Shows the window; false without a platform window.
  bool show();
  // Shows, raises and activates it (the activation datagram).
  void raise();

#define ZARNIK_ACCESSOR(cpp, qml, T)                                  \
  void set_##cpp(const CppTypeOf<PropType::T>::type& v) { write_##T(qml, v); } \
  CppTypeOf<PropType::T>::type cpp() const { return read_##T(qml); }
  ZARNIK_STARTUP_PROPERTIES(ZARNIK_ACCESSOR)
  ZARNIK_RENDER_PROPERTIES(ZARNIK_ACCESSOR)
  ZARNIK_CORE_PROPERTIES(ZARNIK_ACCESSOR)
  ZARNIK_WINDOW_PROPERTIES(ZARNIK_ACCESSOR)
#undef ZARNIK_ACCESSOR

  // Properties beside the table that a page may declare (language options, composer text).
  void set_extra_rows(const char* name, const RowSet& rows, bool in_place);
  void set_extra_text(const char* name, const QString& v) { write_Text(name, v); }
  QString extra_text(const char* name) const { return read_Text(name); }
  void set_extra_int(const char* name, int v) { write_Int(name, v); }
  int extra_int(const char* name) const { return read_Int(name); }
  void set_extra_bool(const char* name, bool v) { write_Bool(name, v); }
  bool has_property(const char* name) const;
  // The core's own model installed in a property, or null.
  RowListModel* model(const char* name) const;

  // Connects one callback of the table (by its QML name) to a handler. False when the root
  // has no such signal.
  bool install_callback(const char* name, CallbackHandler handler);
  // Raises a window callback that the window handles itself (e.g. openSupportRequested).
  bool invoke(const char* name);
  // Handler of the platform window's close request; the window stays open.
  void install_close_handler(std::function<void()> handler);

  // The conversation whose rows the last render wrote (render_state's memory of this window).
  struct RenderedRows {
    bool done = false;
    std::shared_ptr<const SupportHistory> history;
  };
  RenderedRows& rendered_rows() { return rendered_rows_; }

 private:
  explicit MainWindow(QObject* root);
  const QMetaProperty* find(const char* name) const;
  void write_value(const char* name, const QVariant& v);
  QVariant read_value(const char* name) const;
  void write_Bool(const char* n, bool v) { write_value(n, QVariant(v)); }
  void write_Int(const char* n, int v) { write_value(n, QVariant(v)); }
  void write_Float(const char* n, double v) { write_value(n, QVariant(v)); }
  void write_Text(const char* n, const QString& v) { write_value(n, QVariant(v)); }
  void write_Image(const char* n, const QImage& v);
  void write_Model(const char* n, const RowSet& v);
  bool read_Bool(const char* n) const { return read_value(n).toBool(); }
  int read_Int(const char* n) const { return read_value(n).toInt(); }
  double read_Float(const char* n) const { return read_value(n).toDouble(); }
  QString read_Text(const char* n) const { return read_value(n).toString(); }
  QImage read_Image(const char* n) const { return read_value(n).value<QImage>(); }
  RowSet read_Model(const char* n) const;

  QPointer<QObject> root_;
  mutable std::unordered_map<std::string, std::optional<QMetaProperty>> props_;
  std::vector<std::unique_ptr<QObject>> relays_;
  std::unique_ptr<QObject> close_filter_;
  bool owns_root_ = false;  // made by create(): deleted with the handle, before the engine goes
  RenderedRows rendered_rows_;
};

using MainWindowHandle = std::shared_ptr<MainWindow>;
using WeakMainWindow = std::weak_ptr<MainWindow>;

// Whether a list property is updated in place (else its rows are replaced as a whole).
bool updated_in_place(const char* name);

}  // namespace zarnik::window
