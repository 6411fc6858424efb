import QtQuick
import Zarnik

// The 18 px strip above a settings card: the title upper-cased, inset 16 px on both sides.
Item {
    id: heading

    required property MainWindow win
    property string title: ""
    height: 18
    implicitHeight: 18

    Text {
        objectName: "headingText"
        x: 16
        width: Math.max(heading.width - 32, 0)
        height: 18
        text: heading.title.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: 400
        font.letterSpacing: 0.3
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        color: ThemePalette.sectionHeading
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
