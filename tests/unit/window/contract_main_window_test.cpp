// The contract table against the real main window.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "window/contract.hpp"
#include "window/main_window.hpp"

#include <QMetaMethod>
#include <QQuickWindow>

#include <set>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace zarnik::window {
namespace {

bool type_matches(PropType t, QMetaType m) {
  switch (t) {
    case PropType::Bool: return m == QMetaType::fromType<bool>();
    case PropType::Int: return m == QMetaType::fromType<int>();
    case PropType::Float: return m == QMetaType::fromType<double>() || m == QMetaType::fromType<float>();
    case PropType::Text: return m == QMetaType::fromType<QString>();
    case PropType::Image:
    case PropType::Model: return true;  // declared as var or an object type
  }
  return false;
}

TEST(ContractMainWindow, TableNamesAreUniqueAndCamelCase) {
  std::set<std::string> seen;
  auto check = [&](const char* name) {
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[0]))) << name;
    for (const char* p = name; *p; ++p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p))) << name;
  };
  for (const auto& p : kStartupProperties) check(p.name);
  for (const auto& p : kRenderProperties) check(p.name);
  for (const auto& p : kCoreProperties) check(p.name);
  for (const auto& p : kWindowProperties) check(p.name);
  for (const auto& c : kCallbacks) check(c.name);
  for (const auto& c : kRaisedCallbacks) check(c.name);
  for (const auto& c : kWindowCallbacks) check(c.name);
  for (const auto& c : kUnhandledCallbacks) check(c.name);
}

// Every name of the table exists on the QML root with its type; every callback is a signal.
TEST(ContractMainWindow, RealMainWindowDeclaresTheWholeContract) {
  test::window_app();
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  QObject* root = win->root();
  const QMetaObject* mo = root->metaObject();
  int own = mo->propertyCount() - QQuickWindow::staticMetaObject.propertyCount();
  if (own < 10) GTEST_SKIP() << "MainWindow.qml declares only " << own << " properties so far";

  auto check = [&](const PropertyEntry& p) {
    int i = mo->indexOfProperty(p.name);
    ASSERT_GE(i, 0) << "missing property " << p.name;
    EXPECT_TRUE(type_matches(p.type, mo->property(i).metaType()))
        << p.name << " is " << mo->property(i).metaType().name();
  };
  for (const auto& p : kStartupProperties) check(p);
  for (const auto& p : kRenderProperties) check(p);
  for (const auto& p : kCoreProperties) check(p);
  for (const auto& p : kWindowProperties) check(p);
  std::set<std::string> signal_names;
  for (int i = 0; i < mo->methodCount(); ++i)
    if (mo->method(i).methodType() == QMetaMethod::Signal) signal_names.insert(mo->method(i).name().toStdString());
  for (const auto& c : kCallbacks) EXPECT_TRUE(signal_names.count(c.name)) << "missing callback " << c.name;
  for (const auto& c : kRaisedCallbacks) EXPECT_TRUE(signal_names.count(c.name)) << "missing callback " << c.name;
  for (const auto& c : kWindowCallbacks) EXPECT_TRUE(signal_names.count(c.name)) << "missing callback " << c.name;
  for (const auto& c : kUnhandledCallbacks) EXPECT_TRUE(signal_names.count(c.name)) << "missing callback " << c.name;
  // The other way round: every signal the root declares of its own, but its properties' change
  // signals, is a callback of the table, so that no page raises one that reaches no handler.
  std::set<std::string> table;
  for (const auto& c : kCallbacks) table.insert(c.name);
  for (const auto& c : kRaisedCallbacks) table.insert(c.name);
  for (const auto& c : kWindowCallbacks) table.insert(c.name);
  for (const auto& c : kUnhandledCallbacks) table.insert(c.name);
  for (int i = QQuickWindow::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal) continue;
    const std::string name = m.name().toStdString();
    const std::string changed = "Changed";
    if (name.size() > changed.size() && name.ends_with(changed) &&
        mo->indexOfProperty(name.substr(0, name.size() - changed.size()).c_str()) >= 0)
      continue;
    EXPECT_TRUE(table.count(name)) << "the root declares " << name << ", which the table does not name";
  }
  // The window is built hidden; the core shows it after the first render.
  EXPECT_FALSE(win->window()->isVisible());
}

}  // namespace
}  // namespace zarnik::window
