import QtQuick
import Zarnik

// "Applications" or "Background processes" above a group of the process list.
Text {
    objectName: "ProcessGroupHeading"
    property string heading: ""
    property real pageWidth: 0
    x: 14
    width: pageWidth - 30
    text: heading
    textFormat: Text.PlainText
    font.pixelSize: 13
    font.weight: 650
    color: ThemePalette.muted
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: heading
}
