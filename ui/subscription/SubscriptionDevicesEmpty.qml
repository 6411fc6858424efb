import QtQuick
import Zarnik

// Section 13: the line shown in place of the device list while it is empty.
Text {
    objectName: "devicesEmpty"

    required property var page
    readonly property MainWindow win: page.win
    readonly property bool signedIn: win.signedIn

    text: WindowTexts.t(signedIn ? "connected_devices_will_appear_here" : "connect_to_the_service_to_load")
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    color: ThemePalette.muted
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
