/*
 * Drives the QML main window through its meta-object: properties are looked up by name, and
 * signals are connected by method index at run time. Writes compare with the current value first,
 * and list properties keep their RowListModel as long as its roles stay the same. Each installed
 * callback gets a relay that turns the signal's raw arguments into a QVariantList, and close
 * requests pass through an event filter. The root is held by a guarded pointer, so once it is
 * destroyed, reads return empty values and writes do nothing.
 */
#include "window/main_window.hpp"

#include "core/journal.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <cstring>

namespace zarnik::window {
namespace {

// Receives one signal of the root and hands its arguments to a handler. It declares no slots
// of its own: the connection targets a method index past QObject's, caught in qt_metacall.
class SignalRelay final : public QObject {
 public:
  SignalRelay(QObject* sender, QMetaMethod signal, CallbackHandler handler)
      : signal_(signal), handler_(std::move(handler)) {
    // This is the first index past QObject's own methods. QObject::qt_metacall subtracts the same
    // count, so the signal arrives in the override as id 0.
    const int slot = QObject::staticMetaObject.methodCount();
    QMetaObject::connect(sender, signal.methodIndex(), this, slot, Qt::DirectConnection);
    sender_ = sender;
  }

  int qt_metacall(QMetaObject::Call call, int id, void** args) override {
    id = QObject::qt_metacall(call, id, args);
    // A negative id means QObject has already handled the call as one of its own methods.
    if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
    if (id == 0) dispatch(args);
    return -1;
  }

 private:
  void dispatch(void** args) {
    if (running_) {
      // A handler that raised its own callback again: ignored rather than recursing.
      journal_log("app", "error", "callback_reentered");
      return;
    }
    QVariantList values;
    for (int i = 0; i < signal_.parameterCount(); ++i) {
      QMetaType t = signal_.parameterMetaType(i);
      // args[0] is the slot for the return value, so parameter i sits at args[i + 1].
      QVariant v(t, args[i + 1]);
      // For a parameter that is itself a QVariant, the pointer leads to a QVariant; copying that
      // one hands the handler the plain value and not a variant inside a variant.
      if (t == QMetaType::fromType<QVariant>()) v = *static_cast<const QVariant*>(args[i + 1]);
      values.push_back(std::move(v));
    }
    running_ = true;
    QVariant result = handler_(values);
    running_ = false;
    // sender_ becomes null if the root was destroyed while the handler ran; the result is then
    // dropped.
    if (result.isValid() && sender_) {
      // A QML signal returns nothing: the value is left where the window reads it.
      if (std::strcmp(signal_.name().constData(), "buildReportText") == 0)
        sender_->setProperty(ZARNIK_REPORT_TEXT_PROPERTY, result);
    }
  }

  QMetaMethod signal_;
  CallbackHandler handler_;
  QPointer<QObject> sender_;
  bool running_ = false;
};

// Takes over the window's close event. Ignoring the event keeps the window open, and returning
// true keeps the event from the window itself, so closing is left to the handler.
class CloseFilter final : public QObject {
 public:
  explicit CloseFilter(std::function<void()> handler) : handler_(std::move(handler)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      if (handler_) handler_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

// Matches by name alone, in method index order: inherited signals come first, and of several
// overloads the first is taken.
std::optional<QMetaMethod> find_signal(const QObject* obj, const char* name) {
  const QMetaObject* mo = obj->metaObject();
  for (int i = 0; i < mo->methodCount(); ++i) {
    QMetaMethod m = mo->method(i);
    if (m.methodType() == QMetaMethod::Signal && m.name() == name) return m;
  }
  return std::nullopt;
}

// Lists that keep their newest rows, with the role that names a row.
int front_dropping_key(const char* name) { return std::strcmp(name, "supportMessageRows") == 0 ? 0 : -1; }

}  // namespace

bool updated_in_place(const char* name) {
  for (const char* n : {"appRows", "processRows", "supportMessageRows", "orbitItems", "logRows", "deviceRows"})
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

MainWindow::MainWindow(QObject* root) : root_(root) {}
MainWindow::~MainWindow() {
  // The filter and the relays go before an owned root is deleted, so signals raised during its
  // destruction reach no handler.
  if (root_ && close_filter_) root_->removeEventFilter(close_filter_.get());
  relays_.clear();
  if (owns_root_) delete root_.data();
}

std::shared_ptr<MainWindow> MainWindow::wrap(QObject* root) {
  // The constructor is private, so std::make_shared cannot be used here.
  return std::shared_ptr<MainWindow>(new MainWindow(root));
}

std::shared_ptr<MainWindow> MainWindow::create(QQmlEngine& engine, QString* error) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Zarnik/MainWindow.qml")));
  // Hidden until the core has rendered and installed its handlers.
  QObject* root = component.createWithInitialProperties({{QStringLiteral("visible"), false}});
  // Also catches a root that was made but is not a window. errorString() may then be empty, hence
  // the fallback text, and the stray object is deleted.
  if (root == nullptr || qobject_cast<QQuickWindow*>(root) == nullptr) {
    if (error) *error = component.errorString().trimmed();
    if (error && error->isEmpty()) *error = QStringLiteral("the main window could not be created");
    delete root;
    return nullptr;
  }
  auto handle = wrap(root);
  handle->owns_root_ = true;
  return handle;
}

bool MainWindow::show() {
  QQuickWindow* w = window();
  if (w == nullptr) return false;
  w->show();
  return true;
}

void MainWindow::raise() {
  QQuickWindow* w = window();
  if (w == nullptr) return;
  // Clears only the minimized flag, so a window that was also maximized comes back maximized.
  if (w->windowStates().testFlag(Qt::WindowMinimized))
    w->setWindowStates(w->windowStates() & ~Qt::WindowStates(Qt::WindowMinimized));
  w->show();
  w->raise();
  w->requestActivate();
}

// Misses are cached too, as an empty optional, so an unknown name is searched for once. The
// returned pointer stays valid as the map grows, since unordered_map does not move its elements.
const QMetaProperty* MainWindow::find(const char* name) const {
  auto it = props_.find(name);
  if (it == props_.end()) {
    std::optional<QMetaProperty> p;
    if (root_) {
      int i = root_->metaObject()->indexOfProperty(name);
      if (i >= 0) p = root_->metaObject()->property(i);
    }
    it = props_.emplace(name, p).first;
  }
  return it->second ? &*it->second : nullptr;
}

bool MainWindow::has_property(const char* name) const { return root_ && find(name) != nullptr; }

void MainWindow::write_value(const char* name, const QVariant& v) {
  const QMetaProperty* p = find(name);
  if (p == nullptr || !root_) return;
  // An equal value is not written, so bindings that read it are not re-evaluated.
  QVariant current = p->read(root_);
  // The types are compared as well because QVariant equality converts between numbers: int 1
  // equals double 1.0, yet here it is still written.
  if (current.isValid() && current.metaType() == v.metaType() && current == v) return;
  p->write(root_, v);
}

QVariant MainWindow::read_value(const char* name) const {
  const QMetaProperty* p = find(name);
  if (p == nullptr || !root_) return {};
  QVariant v = p->read(root_);
  if (v.metaType() == QMetaType::fromType<QVariant>()) v = v.value<QVariant>();
  return v;
}

void MainWindow::write_Image(const char* n, const QImage& v) {
  const QMetaProperty* p = find(n);
  if (p == nullptr || !root_) return;
  QVariant current = read_value(n);
  // QImage equality compares the pixels, so a separate copy of the same picture is not written
  // again.
  if (current.canConvert<QImage>() && current.value<QImage>() == v && !current.isNull()) return;
  p->write(root_, QVariant::fromValue(v));
}

RowListModel* MainWindow::model(const char* name) const {
  QVariant v = read_value(name);
  return qobject_cast<RowListModel*>(v.value<QObject*>());
}

void MainWindow::write_Model(const char* n, const RowSet& v) { set_extra_rows(n, v, updated_in_place(n)); }

void MainWindow::set_extra_rows(const char* name, const RowSet& rows, bool in_place) {
  const QMetaProperty* p = find(name);
  if (p == nullptr || !root_) return;
  RowListModel* m = model(name);
  // With equal roles the installed model stays and only its rows change. Different roles need a
  // new model, because the roles are fixed when it is constructed here.
  if (m != nullptr && m->roles() == rows.roles) {
    if (!in_place) m->replace(rows.rows);
    else if (const int key = front_dropping_key(name); key >= 0) m->sync_dropping_front(rows.rows, key);
    else m->sync(rows.rows);
    return;
  }
  auto* fresh = new RowListModel(rows.roles, root_);
  // The rows are filled in before the property changes, so bindings never see the new model empty.
  fresh->replace(rows.rows);
  p->write(root_, QVariant::fromValue(static_cast<QObject*>(fresh)));
  // The old model goes only after the property has left it, and through the event loop, so code
  // still using it can finish. A model with another parent is not deleted.
  if (m != nullptr && m->parent() == root_) m->deleteLater();
}

RowSet MainWindow::read_Model(const char* n) const {
  RowSet out;
  if (RowListModel* m = model(n)) {
    out.roles = m->roles();
    out.rows = m->rows();
  }
  return out;
}

bool MainWindow::install_callback(const char* name, CallbackHandler handler) {
  if (!root_) return false;
  auto signal = find_signal(root_, name);
  if (!signal) return false;
  // Relays add up: installing a second handler under one name leaves both connected, and they run
  // in order of installation.
  relays_.push_back(std::make_unique<SignalRelay>(root_, *signal, std::move(handler)));
  return true;
}

bool MainWindow::invoke(const char* name) {
  if (!root_) return false;
  auto signal = find_signal(root_, name);
  // Signals with parameters are refused, as there are no arguments to pass.
  if (!signal || signal->parameterCount() != 0) return false;
  return signal->invoke(root_, Qt::DirectConnection);
}

void MainWindow::install_close_handler(std::function<void()> handler) {
  if (!root_) return;
  if (close_filter_) root_->removeEventFilter(close_filter_.get());
  close_filter_ = std::make_unique<CloseFilter>(std::move(handler));
  root_->installEventFilter(close_filter_.get());
}

}  // namespace zarnik::window
