import QtQuick
import Zarnik

// The chat area while the conversation is on its way: the turning indicator, centred.
Item {
    objectName: "supportLoadingState"
    required property MainWindow win
    property real pageHeight: 0
    readonly property real contentWidth: win.pageColumnWidth

    x: 0
    y: 52
    width: contentWidth
    height: Math.max(0, pageHeight - 52)
    Accessible.ignored: true

    ChatLoadingIndicator {
        objectName: "chatLoadingIndicator"
        x: (parent.contentWidth - 32) / 2
        y: (parent.height - 32) / 2
        width: 32
        height: 32
    }
}
