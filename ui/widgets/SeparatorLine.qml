import QtQuick
import Zarnik

// Inset 1 px divider: starts 50 px in and ends 16 px before the right edge.
Item {
    id: separator
    height: 1
    implicitHeight: 1
    Accessible.ignored: true

    Rectangle {
        objectName: "line"
        x: 50
        width: Math.max(separator.width - 66, 0)
        height: 1
        color: ThemePalette.separatorLine
    }
}
