import QtQuick
import QtQuick.Layouts
import Zarnik

// The name of the list shown.
Text {
    objectName: "AppListHeader"
    required property MainWindow win
    Layout.fillWidth: true
    Layout.minimumHeight: 28
    Layout.maximumHeight: 28
    Layout.preferredHeight: 28
    text: WindowTexts.t(Math.abs(win.appListKind - 2) < 1e-6 ? "apps_using_vpn" : "apps_bypassing_vpn")
    textFormat: Text.PlainText
    font.pixelSize: 19
    font.weight: 650
    color: ThemePalette.text
    verticalAlignment: Text.AlignBottom
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
