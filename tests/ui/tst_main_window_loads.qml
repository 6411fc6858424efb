import QtQuick
import QtTest
import Zarnik

TestCase {
    name: "MainWindowLoads"
    function test_loads() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var w = c.createObject(null, { visible: false })
        verify(w !== null)
        w.destroy()
    }
}
