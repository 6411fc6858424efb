#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "qr_tools.hpp"
#include "test_clock.hpp"
#include "window/widgets/fonts.hpp"

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

// Makes the module "Zarnik" importable from the compiled-in resources, gives the windows under
// test the client's own font, so that text sizes are those the user sees, and the tests the
// animation clock they move themselves (import ZarnikTest: TestClock) and the QR tools (QrTools).
class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() { zarnik::widgets::install_window_font(); }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    qmlRegisterSingletonInstance("ZarnikTest", 1, 0, "TestClock", &clock_);
    qmlRegisterSingletonInstance("ZarnikTest", 1, 0, "QrTools", &qr_);
  }
  void cleanupTestCase() { clock_.release(); }

 private:
  TestClock clock_;
  QrTools qr_;
};

QUICK_TEST_MAIN_WITH_SETUP(zarnik_ui, Setup)
#include "ui_tests_main.moc"
