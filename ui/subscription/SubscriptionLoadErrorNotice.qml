import QtQuick
import Zarnik

// Section 16: the state text of a failed load, shown as it came.
Text {
    objectName: "loadErrorNotice"

    required property var page

    readonly property MainWindow win: page.win
    text: win.loadErrorText
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    color: ThemePalette.danger
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
