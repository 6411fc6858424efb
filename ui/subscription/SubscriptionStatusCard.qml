import QtQuick
import Zarnik

// Section 1 (other platform only): the subscription's state in large type, and when it was
// last updated in the top right corner.
Rectangle {
    id: card
    objectName: "statusCard"

    required property var page
    readonly property MainWindow win: page.win
    readonly property string lastUpdated: win.subscriptionLastUpdatedText

    height: 72
    radius: 22
    border.width: 0
    color: ThemePalette.accentTint

    Loader {
        objectName: "updatedCaptionSlot"
        active: card.win.subscriptionAvailable && card.lastUpdated !== ""
        x: 12
        y: 6
        width: Math.max(0, card.width - 24)
        height: 14
        sourceComponent: Component {
            Text {
                objectName: "updatedCaption"
                text: card.lastUpdated
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ThemePalette.muted
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Text {
        objectName: "statusTitle"
        x: 22
        width: Math.max(0, card.width - 44)
        height: 72
        text: card.win.subscriptionStatusText
        textFormat: Text.PlainText
        font.pixelSize: 23
        font.weight: 700
        color: ThemePalette.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
