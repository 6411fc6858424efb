import QtQuick
import Zarnik

// The window's single-line input: outlined box, placeholder while empty, inner input 14 px in.
Item {
    id: field

    property alias text: inner.text
    property string placeholder: ""
    property real borderWidth: 1
    readonly property alias input: inner
    signal accepted()
    signal edited(string text)

    implicitHeight: 50

    Rectangle {
        objectName: "box"
        anchors.fill: parent
        radius: 13
        border.width: field.borderWidth
        color: ThemePalette.surface
        border.color: inner.activeFocus ? ThemePalette.accent : ThemePalette.separator
        Accessible.ignored: true
    }

    Text {
        id: placeholderText
        objectName: "placeholder"
        visible: inner.text === ""
        x: 14
        width: Math.max(0, field.width - 28)
        height: field.height
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 14
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        color: ThemePalette.muted
        text: field.placeholder
        Accessible.role: Accessible.StaticText
        Accessible.name: field.placeholder
    }

    ShortcutTextInput {
        id: inner
        x: 14
        width: Math.max(0, field.width - 28)
        height: field.height
        font.pixelSize: 14
        verticalAlignment: TextInput.AlignVCenter
        enabled: field.enabled
        accessibleLabel: field.placeholder
        onAccepted: field.accepted()
        onEdited: field.edited(inner.text)
    }
}
