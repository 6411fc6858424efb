import QtQuick
import Zarnik

// Technology tile: a white pill holding a logo, with a caption under it.
Item {
    id: tile

    property string text: ""
    property url image: ""

    implicitWidth: 124
    implicitHeight: 68 + caption.height

    Rectangle {
        objectName: "pill"
        x: 10
        y: 12
        width: 104
        height: 48
        radius: 24
        color: "#FFFFFF"
        Accessible.ignored: true

        Image {
            objectName: "logo"
            x: 20
            y: 8
            width: 64
            height: 32
            source: tile.image
            sourceSize.width: 128
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
        }
    }

    Text {
        id: caption
        objectName: "caption"
        x: 0
        y: 68
        width: 124
        height: implicitHeight
        text: tile.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: tile.text
    }
}
