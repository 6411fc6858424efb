import QtQuick
import QtQuick.Layouts
import Zarnik

// What an empty list means in the mode in force.
Text {
    objectName: "AppListEmptyText"
    required property MainWindow win
    Layout.fillWidth: true
    Layout.preferredHeight: Math.ceil(implicitHeight)
    Layout.minimumHeight: Math.ceil(implicitHeight)
    text: WindowTexts.t(Math.abs(win.routingMode - 2) < 1e-6 ? "the_list_is_empty_apps_connect" : "add_an_app_to_set_a")
    textFormat: Text.PlainText
    font.pixelSize: 14
    color: ThemePalette.muted
    wrapMode: Text.WordWrap
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
