import QtQuick
import Zarnik

// Section 2: the subscription's state, WhiteList usage, account and last update. Display only.
Rectangle {
    id: card
    objectName: "summaryCard"

    required property var page
    readonly property MainWindow win: page.win
    readonly property string lastUpdated: win.subscriptionLastUpdatedText
    readonly property real rowWidth: Math.max(0, width - 44)
    // The last-updated line stays on one line: its whole width is the card's minimum.
    readonly property real minimumWidth: lastUpdated !== "" ? updatedMeasure.implicitWidth + 44 : 0

    height: lastUpdated !== "" ? 158 : 135
    radius: 22
    border.width: 0
    color: ThemePalette.accentTint

    Text {
        id: updatedMeasure
        visible: false
        text: card.lastUpdated
        font.pixelSize: 13
        textFormat: Text.PlainText
    }

    Column {
        id: rows
        x: 22
        y: 22
        width: card.rowWidth
        // The rows keep their natural heights; what the fixed card leaves over is split
        // equally below each of them.
        readonly property int rowCount: card.lastUpdated !== "" ? 4 : 3
        readonly property real natural: statusText.implicitHeight + usageText.implicitHeight + accountText.implicitHeight
                                        + (updatedSlot.item ? (updatedSlot.item as Item).implicitHeight : 0)
        readonly property real extra: Math.max(0, (card.height - 44 - 9 * (rowCount - 1) - natural) / rowCount)
        spacing: 9

        Text {
            id: statusText
            objectName: "statusText"
            width: rows.width
            height: implicitHeight + rows.extra
            text: card.win.subscriptionStatusText
            textFormat: Text.PlainText
            font.pixelSize: 23
            font.weight: 700
            wrapMode: Text.WordWrap
            color: ThemePalette.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: usageText
            objectName: "usageText"
            width: rows.width
            height: implicitHeight + rows.extra
            text: card.win.allowlistUsageText
            textFormat: Text.PlainText
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            color: ThemePalette.accent
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: accountText
            objectName: "accountText"
            width: rows.width
            height: implicitHeight + rows.extra
            text: card.win.accountTitle
            textFormat: Text.PlainText
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            id: updatedSlot
            objectName: "lastUpdatedSlot"
            active: card.lastUpdated !== ""
            visible: active
            width: rows.width
            sourceComponent: Component {
                Text {
                    objectName: "lastUpdatedText"
                    width: rows.width
                    height: implicitHeight + rows.extra
                    text: card.lastUpdated
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    wrapMode: Text.NoWrap
                    color: ThemePalette.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
