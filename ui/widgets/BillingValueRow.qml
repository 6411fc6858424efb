import QtQuick
import Zarnik

// A label and a value on one line: the value keeps its width at the right, the label takes the rest.
Item {
    id: row

    property string label: ""
    property string value: ""

    implicitWidth: labelText.implicitWidth + 8 + valueText.implicitWidth
    implicitHeight: 19
    height: 19

    readonly property real valueWidth: Math.min(valueText.implicitWidth, width)

    Text {
        id: labelText
        objectName: "label"
        x: 0
        width: Math.max(0, row.width - row.valueWidth - 8)
        height: 19
        text: row.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: row.label
    }

    Text {
        id: valueText
        objectName: "value"
        x: row.width - row.valueWidth
        width: row.valueWidth
        height: 19
        text: row.value
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: 600
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: row.value
    }
}
