import QtQuick
import Zarnik

// 24 x 24 faint dots inside the connect button; their strength follows the blob level.
Item {
    id: field
    objectName: "dotField"
    required property var win
    readonly property real step: 231.92 / 24
    readonly property color dotColor: Qt.rgba(0xB9 / 255, 0xC8 / 255, 0xF2 / 255,
                                              Math.max(0, Math.min(1, field.win.blobLevel * 0.082)))
    Repeater {
        model: 24
        delegate: Item {
            id: dotRow
            required property int index
            x: 0
            y: dotRow.index * field.step + 5
            width: 241.92
            height: 1
            Repeater {
                model: 24
                delegate: Rectangle {
                    required property int index
                    x: index * field.step + 5
                    width: 1
                    height: 1
                    radius: 0.5
                    // only the dots inside the round face are drawn
                    visible: Math.pow(x + 0.5 - 120.96, 2) + Math.pow(dotRow.y + 0.5 - 120.96, 2) <= 120.96 * 120.96
                    color: field.dotColor
                }
            }
        }
    }
}
