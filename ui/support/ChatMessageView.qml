import QtQuick
import Zarnik

// One message of the support conversation as a bubble: support on the left, the user's own on
// the right in the accent tint, the clock time at the bubble's bottom right.
Item {
    id: row
    objectName: "chatMessageView"

    property string messageId: ""
    property string text: ""
    property string time: ""
    property bool fromSupport: false
    // The message list's content width.
    property real listWidth: 0
    readonly property real availableWidth: Math.max(0, listWidth - 24)

    width: availableWidth
    height: bubble.bubbleHeight
    implicitHeight: bubble.bubbleHeight

    SelectableText {
        id: bubble
        objectName: "bubble"
        x: row.fromSupport ? 0 : row.availableWidth - bubble.bubbleWidth
        y: 0
        maxWidth: row.availableWidth * 0.76
        text: row.text
        caption: row.time
        captionAlignment: Text.AlignRight
        plain: row.fromSupport
    }
}
