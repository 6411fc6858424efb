import QtQuick
import Zarnik

// The rounded card of a settings section; its rows are clipped to its corners.
Item {
    id: card

    required property MainWindow win
    default property alias rows: column.data
    readonly property alias column: column
    height: column.implicitHeight
    implicitHeight: column.implicitHeight

    function pair(dark, light) { return win.pair(dark, light) }

    Rectangle {
        id: mask
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 18
        border.width: 0
        color: ThemePalette.surface
    }

    // Clipping is rectangular; rows that paint to the edge round their own outer corners
    // (CornerFill), so nothing shows outside the card's outline.
    Item {
        id: clipper
        anchors.fill: parent
        clip: true
        Column {
            id: column
            width: card.width
            spacing: 0
        }
    }
}
