import QtQuick
import Zarnik

// One chat message bubble: read-only selectable text sized to its content, caption below.
Item {
    id: bubble

    property string text: ""
    property string caption: ""
    property bool plain: false
    property real maxWidth: 0
    property int captionAlignment: Text.AlignLeft
    readonly property real bubbleWidth: Math.min(maxWidth, Math.max(measure.implicitWidth + 28, 76))
    readonly property real textHeight: message.implicitHeight
    readonly property real bubbleHeight: Math.max(textHeight + 32, 46)
    readonly property alias input: message
    // Set once the natural width below is known.
    property bool measured: false

    width: bubbleWidth
    height: bubbleHeight
    implicitWidth: bubbleWidth
    implicitHeight: bubbleHeight

    Rectangle {
        objectName: "bubble"
        width: bubble.bubbleWidth
        height: bubble.bubbleHeight
        radius: 17
        color: bubble.plain ? ThemePalette.surface : ThemePalette.accentTint
    }

    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: measure
            text: bubble.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            wrapMode: Text.NoWrap
            Component.onCompleted: bubble.measured = true
        }
    }

    // Until the natural width is measured the text is laid out at the widest bubble: a long
    // text first wrapped into the narrowest bubble costs many times its final layout.
    TextEdit {
        id: message
        x: 14
        y: 10
        width: Math.max(0, (bubble.measured ? bubble.bubbleWidth : bubble.maxWidth) - 28)
        height: implicitHeight
        text: bubble.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: 14
        color: ThemePalette.text
        selectedTextColor: ThemePalette.selectionForeground
        selectionColor: ThemePalette.selectionBackground

        Keys.onPressed: function(event) {
            if (KeyRules.isSelectAll(event)) {
                TextInputOps.selectAll(message)
                event.accepted = true
            } else if (KeyRules.isCopy(event)) {
                message.copy()
                event.accepted = true
            } else if (KeyRules.isPaste(event)) {
                event.accepted = true
            }
        }

        Accessible.role: Accessible.EditableText
        Accessible.name: bubble.text
        Accessible.readOnly: true
        Accessible.multiLine: true
    }

    Text {
        objectName: "caption"
        x: 14
        y: bubble.bubbleHeight - 20
        width: Math.max(0, bubble.bubbleWidth - 28)
        height: 14
        text: bubble.caption
        textFormat: Text.PlainText
        font.pixelSize: 10
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: bubble.captionAlignment
        elide: Text.ElideRight
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: bubble.caption
    }
}
