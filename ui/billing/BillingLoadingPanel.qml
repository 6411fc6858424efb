import QtQuick
import Zarnik

// Shown while the payment options load: the loading indicator above one centred line.
Item {
    id: panel
    objectName: "BillingLoadingPanel"

    property real cardWidth: 0
    property real cardHeight: 0

    x: 24
    y: 72
    width: cardWidth - 48
    height: cardHeight - 96

    readonly property real blockHeight: 32 + 12 + caption.implicitHeight

    Item {
        objectName: "indicatorRow"
        y: (panel.height - panel.blockHeight) / 2
        width: panel.width
        height: 32
        ChatLoadingIndicator {
            objectName: "indicator"
            x: Math.max(panel.cardWidth - 48 - 32, 0) / 2
            width: 32
            height: 32
            text: WindowTexts.t("billing_loading")
        }
    }
    Text {
        id: caption
        objectName: "caption"
        y: (panel.height - panel.blockHeight) / 2 + 44
        width: panel.width
        height: implicitHeight
        horizontalAlignment: Text.AlignHCenter
        text: WindowTexts.t("billing_loading")
        textFormat: Text.PlainText
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
